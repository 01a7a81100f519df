#include "Routes.h"

namespace testsrv {

void installDefaultRoutes(TestServer& server) {
    installSessionRoutes(server);
    installListingRoutes(server);
}

} // namespace testsrv
