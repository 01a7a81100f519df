// Sign-in by secret answer (see ItemModel.h): an account of the ItemModel's
// secretProfiles is asked its questions in order; each request names the
// question it answers. A correct answer to a question that is not the last
// asks the next one (result "2", the question as message); the last one signs
// in (result "1" and session cookies) or asks for a second factor (result
// "3", the token as message). Anything else is refused with result "0".
#include "ItemModel.h"
#include "TestServer.h"

namespace testsrv {

void installSecretAnswerRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model) {
    server.route("/core/authenticateprofile", [model](TestServer& s, const Request& r, Response& resp) {
        const std::string type = "authenticateprofile";
        const std::string question = r.param("secretqn");
        std::string user;
        SecretProfile profile;
        std::size_t index = 0;
        model->with([&](ItemData& d) {
            for (const auto& entry : d.secretProfiles) {
                const auto& questions = entry.second.questions;
                for (std::size_t i = 0; i < questions.size(); ++i) {
                    if (questions[i] == question) {
                        user = entry.first;
                        profile = entry.second;
                        index = i;
                        return;
                    }
                }
            }
        });
        if (user.empty()) {
            resp.body = commandXml(type, "0", "Unknown secret question");
            return;
        }
        if (r.param("secretans") != profile.answer || r.param("password") != profile.passwordDigest) {
            resp.body = commandXml(type, "0", "Incorrect answer or password");
            return;
        }
        if (index + 1 < profile.questions.size()) {
            resp.body = commandXml(type, "2", profile.questions[index + 1]);
            return;
        }
        if (!profile.secondFactorToken.empty()) {
            resp.body = commandXml(type, "3", profile.secondFactorToken);
            return;
        }
        s.startSession(user, resp);
        resp.body = commandXml(type, "1", "Signed in");
    });
}

} // namespace testsrv
