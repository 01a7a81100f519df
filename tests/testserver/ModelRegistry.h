// One model object of a kind per test server, shared by the routes that use it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace testsrv {

class TestServer;

// The routes hold the model; once a server and its routes are gone the entry
// expires, so a later server at the same address gets a new one.
template <typename Model> std::shared_ptr<Model> serverModel(TestServer& server) {
    static std::mutex registryMutex;
    static std::map<const TestServer*, std::weak_ptr<Model>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.expired())
            it = registry.erase(it);
        else
            ++it;
    }
    std::shared_ptr<Model> model = registry[&server].lock();
    if (!model) {
        model = std::make_shared<Model>();
        registry[&server] = model;
    }
    return model;
}

} // namespace testsrv
