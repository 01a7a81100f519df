#include "Routes.h"

namespace testsrv {

void installDefaultRoutes(TestServer& server) {
    installSessionRoutes(server);
    installQueryRoutes(server);
    installShareRoutes(server);
    installSignInRoutes(server);
    installDownloadRoutes(server);
}

} // namespace testsrv
