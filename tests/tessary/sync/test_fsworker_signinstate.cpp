// How the sync worker's sign-in ended, as a front end without windows reads
// it: signed in, the server not reached, refused as needing the user, or
// failed with the server's error; kept from start-up on.
#include "FSWorkerTestSupport.h"

#include "connector/SignInHelpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane::Sync;
using SignIn = FSWorker::SignInState;
using workertest::LoopWorker;

class WorkerSignInState : public conntest::SignInFixture {};

TEST_F(WorkerSignInState, StartUpRecordsHowTheSignInEnded) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        SignIn state;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"good password", nullptr, SignIn::SignedIn, ""},
        {"bad password", [this] { set(Cirvault::PASSWORD_KEY, "wrong"); }, SignIn::Refused,
         "Invalid username or password"},
        {"server error", [this] { server().setFault("/core/loginguest", testsrv::Fault::withStatus(500)); },
         SignIn::Failed, ""},
        // Port 1 of the loopback address: nothing listens, the connection is refused.
        {"nothing listening", [this] { set(Cirvault::URL_KEY, "http://127.0.0.1:1"); }, SignIn::Unreachable,
         "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            if (c.prepare)
                c.prepare();
            testsrv::TempDir sync("ssync");
            testsrv::TempDir data("sdata");
            auto db = std::make_shared<FSSyncDB>();
            ASSERT_TRUE(db->openDB(data.file("syncclient.db"), ""));
            LoopWorker worker(sync.path(), data.path(), db, false);
            std::string error = "before";
            EXPECT_EQ(SignIn::NotTried, worker.signInState(error));
            worker.startup(settings, false, "", "", "");
            EXPECT_EQ(c.state, worker.signInState(error));
            EXPECT_EQ(0u, error.find(c.error)) << error;
            worker.shutdown();
        }
        TearDown();
    }
}
