// A test server with the account alice/secret, two seeded shares and the
// settings of a client that signs in as alice, for the share controller.
#pragma once

#include "CVDefs.h"
#include "LogCapture.h"
#include "ServerFixture.h"
#include "ShareModel.h"
#include "SharingController.h"

#include <memory>
#include <string>
#include <utility>

class SharingFixture : public testsrv::ServerFixture {
protected:
    template <typename F>
    auto model(F&& f) {
        return testsrv::shareModel(server())->with(std::forward<F>(f));
    }

    void SetUp() override {
        ServerFixture::SetUp();
        seed();
    }

    // Share "7" of the folder "/alice/docs" (link "docs-link", password
    // "pw", member bob, group g1) and share "9" of "/alice/report.txt";
    // "/alice/plain.txt" is not shared.
    void seed() {
        server().makeFolder("/alice/docs");
        server().writeFile("/alice/report.txt", "report");
        server().writeFile("/alice/plain.txt", "plain");
        model([](testsrv::ShareData& d) {
            testsrv::Share docs;
            docs.id = "7";
            docs.path = "/alice/docs";
            docs.isDir = true;
            docs.name = "docs";
            docs.owner = "alice";
            docs.link = "docs-link";
            docs.password = "pw";
            docs.users["bob"] = testsrv::ShareRights();
            docs.groups["g1"] = testsrv::ShareRights();
            d.shares["7"] = docs;

            testsrv::Share report;
            report.id = "9";
            report.path = "/alice/report.txt";
            report.name = "report";
            report.owner = "alice";
            report.link = "report-link";
            d.shares["9"] = report;
            d.nextShareId = 10;
        });
    }

    // A fresh server with the seeded shares (for a table's next case).
    void restart() {
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount(USER, PASSWORD);
        seed();
    }

    RecordList settings(const std::string& password = PASSWORD) {
        return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, server().baseUrl()},
                                                {Cirvault::PROFILE_KEY, USER},
                                                {Cirvault::PASSWORD_KEY, password}})};
    }

    // A controller signed in as alice (or failing to, with another password).
    std::unique_ptr<SharingController> controller(const std::string& password = PASSWORD) {
        auto c = std::make_unique<SharingController>();
        c->initializeConnection(settings(password), "Tessary", {});
        return c;
    }

    // Makes "/core/getshareforpath" answer one share record with exactly
    // these fields (none when empty).
    void answerShareRecord(const testsrv::Fields& fields) {
        server().route("/core/getshareforpath",
                       [fields](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& resp) {
                           resp.body = testsrv::recordsXml(
                               "shares", "share",
                               fields.empty() ? std::vector<testsrv::Fields>{} : std::vector<testsrv::Fields>{fields});
                       });
    }

    // Makes path answer with this body.
    void answer(const std::string& path, const std::string& body) {
        server().route(path, [body](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& resp) {
            resp.body = body;
        });
    }
};
