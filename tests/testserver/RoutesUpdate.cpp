// The update manifest route; see RoutesUpdate.h.
#include "RoutesUpdate.h"

#include "ModelRegistry.h"
#include "Routes.h"
#include "TestServer.h"

namespace testsrv {

std::shared_ptr<UpdateModel> updateModel(TestServer& server) { return serverModel<UpdateModel>(server); }

void setUpdateManifest(TestServer& server, const std::vector<Fields>& infos) {
    const std::string body = recordsXml("infos", "info", infos);
    // The flag and the body change under one lock, so a request sees either the old manifest or
    // the whole new one.
    updateModel(server)->with([&body](UpdateData& d) {
        d.set = true;
        d.body = body;
    });
}

void installUpdateRoutes(TestServer& server) {
    const std::shared_ptr<UpdateModel> model = updateModel(server);
    server.route(UPDATE_MANIFEST_PATH, [model](TestServer&, const Request&, Response& response) {
        model->with([&response](UpdateData& d) {
            // The flag decides, not the body's length, so a manifest deliberately set to an empty
            // text is still served instead of a 404.
            if (!d.set) {
                response.status = 404;
                response.body = "no manifest";
                return;
            }
            response.body = d.body;
        });
    });
}

} // namespace testsrv
