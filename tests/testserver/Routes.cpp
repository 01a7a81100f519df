#include "Routes.h"

namespace testsrv {

void installDefaultRoutes(TestServer& server) {
    installSessionRoutes(server);
    installDownloadRoutes(server);
}

} // namespace testsrv
