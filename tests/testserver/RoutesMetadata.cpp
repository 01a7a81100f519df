// Metadata sets of items over the store and the ItemModel (see ItemModel.h):
// the sets known to the server, those attached to each path and the values
// of their attributes. Every route wants a session and an existing path
// ("fullpath"); refusals are a command record with result 0.
#include "ItemModel.h"
#include "TestServer.h"

#include <Poco/NumberParser.h>

namespace testsrv {

namespace {

// Answers the refusal and true when the path is not an item of the store.
bool refuseMissingPath(TestServer& server, const Request& request, Response& response, const std::string& type) {
    // When this returns true the response is already filled, so the caller has to return without
    // writing to it.
    if (items::existsInStore(server, request.param("fullpath")))
        return false;
    response.body = commandXml(type, "0", "Path not found: " + request.param("fullpath"));
    return true;
}

// The short form for the search listing: no attributes, settype or read flag.
Fields setSummary(const MetadataSet& set) {
    return {{"id", set.id}, {"name", set.name}, {"description", set.description}, {"write", set.write}};
}

// A set with its attribute groups, as both the attached and the available
// sets are answered; values holds the attached values by attribute id.
Fields setValues(const MetadataSet& set, const std::map<std::string, std::string>& values) {
    // attributes_total tells the reader how many numbered groups follow; they run from 0 to total
    // - 1.
    Fields record = {{"id", set.id},
                     {"name", set.name},
                     {"description", set.description},
                     {"settype", set.setType},
                     {"read", set.read},
                     {"write", set.write},
                     {"attributes_total", std::to_string(set.attributes.size())}};
    for (std::size_t i = 0; i < set.attributes.size(); ++i) {
        const MetadataAttribute& attribute = set.attributes[i];
        // The position in the set numbers the group, so a set of two attributes gives
        // attribute0_name and attribute1_name. Reordering a set's attributes changes these field
        // names.
        const std::string prefix = "attribute" + std::to_string(i) + "_";
        auto value = values.find(attribute.id);
        // Just the id is dropped when empty; the other fields of the group are written even if
        // they have no text.
        if (!attribute.id.empty())
            record.emplace_back(prefix + "attributeid", attribute.id);
        record.emplace_back(prefix + "name", attribute.name);
        record.emplace_back(prefix + "datatype", attribute.type);
        record.emplace_back(prefix + "description", attribute.description);
        record.emplace_back(prefix + "required", attribute.required);
        record.emplace_back(prefix + "disabled", attribute.disabled);
        record.emplace_back(prefix + "defaultvalue", attribute.defaultValue);
        // An attribute without a stored value gets an empty one. The default is not filled in
        // here, as it travels in its own field.
        record.emplace_back(prefix + "value", value == values.end() ? std::string() : value->second);
        // Two choices on the first attribute give attribute0_predefinedvalue0,
        // attribute0_predefinedvalue1 and a total of 2. With no choices the total is missing too,
        // rather than 0.
        if (!attribute.predefinedValues.empty()) {
            for (std::size_t k = 0; k < attribute.predefinedValues.size(); ++k)
                record.emplace_back(prefix + "predefinedvalue" + std::to_string(k), attribute.predefinedValues[k]);
            record.emplace_back(prefix + "predefinedvalues_total", std::to_string(attribute.predefinedValues.size()));
        }
    }
    return record;
}

// The pointer leads into the set's own vector, so it holds only while that set is unchanged; use
// it inside the with call that reached the set. Null means that the set has no such attribute.
const MetadataAttribute* findAttribute(const MetadataSet& set, const std::string& id) {
    for (const MetadataAttribute& attribute : set.attributes) {
        if (attribute.id == id)
            return &attribute;
    }
    return nullptr;
}

} // namespace

void installMetadataRoutes(TestServer& server, const std::shared_ptr<ItemModel>& model) {
    // The sets that may still be attached to the path.
    server.route("/core/getavailablemetadatasets", [model](TestServer& s, const Request& r, Response& resp) {
        // The || stops at the first refusal, so the session is checked before the path and only
        // one of the two writes the reply. The other routes here rely on the same order.
        if (items::refuseWithoutSession(r, resp, "getavailablemetadatasets") ||
            refuseMissingPath(s, r, resp, "getavailablemetadatasets"))
            return;
        std::vector<Fields> sets = model->with([&](ItemData& d) {
            std::vector<Fields> out;
            // Indexing creates an empty entry for a path that has none yet. These routes treat
            // such an entry as a path with nothing attached.
            const auto& attached = d.attached[r.param("fullpath")];
            for (const auto& set : d.metadataSets) {
                // The empty value map makes every value field of an available set empty.
                if (!attached.count(set.first))
                    out.push_back(setValues(set.second, {}));
            }
            return out;
        });
        resp.body = recordsXml("metadatasets", "metadataset", sets, {{"total", std::to_string(sets.size())}});
    });

    server.route("/core/getmetadatavalues", [model](TestServer& s, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "getmetadatavalues") ||
            refuseMissingPath(s, r, resp, "getmetadatavalues"))
            return;
        std::vector<Fields> sets = model->with([&](ItemData& d) {
            std::vector<Fields> out;
            // Each entry pairs a set id with the values stored for this path; the names and types
            // come from the set's definition.
            for (const auto& set : d.attached[r.param("fullpath")]) {
                // An attached id without a definition is skipped, and total counts the records
                // sent, not the attachments.
                auto definition = d.metadataSets.find(set.first);
                if (definition != d.metadataSets.end())
                    out.push_back(setValues(definition->second, set.second));
            }
            return out;
        });
        resp.body = recordsXml("metadatasetvalues", "metadatasetvalue", sets, {{"total", std::to_string(sets.size())}});
    });

    // The path only has to exist: the reply lists every known set, attached or not.
    server.route("/core/getmetadatasetsforsearch", [model](TestServer& s, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "getmetadatasetsforsearch") ||
            refuseMissingPath(s, r, resp, "getmetadatasetsforsearch"))
            return;
        std::vector<Fields> sets = model->with([&](ItemData& d) {
            std::vector<Fields> out;
            for (const auto& set : d.metadataSets)
                out.push_back(setSummary(set.second));
            return out;
        });
        resp.body = recordsXml("metadatasets", "metadataset", sets, {{"total", std::to_string(sets.size())}});
    });

    server.route("/core/addsettofileobject", [model](TestServer& s, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "addsettofileobject") ||
            refuseMissingPath(s, r, resp, "addsettofileobject"))
            return;
        resp.body = model->with([&](ItemData& d) {
            const std::string setId = r.param("setid");
            if (!d.metadataSets.count(setId))
                return commandXml("addsettofileobject", "0", "Unknown metadata set: " + setId);
            auto& attached = d.attached[r.param("fullpath")];
            // Refusing a second attachment leaves the values already saved for the set as they
            // are.
            if (attached.count(setId))
                return commandXml("addsettofileobject", "0", "Metadata set is already attached");
            // Indexing alone creates the entry, with no values. From then on the set counts as
            // attached and getmetadatavalues lists it with empty values.
            attached[setId];
            return commandXml("addsettofileobject", "1", "Metadata set added");
        });
    });

    server.route("/core/removesetfromfileobject", [model](TestServer& s, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "removesetfromfileobject") ||
            refuseMissingPath(s, r, resp, "removesetfromfileobject"))
            return;
        resp.body = model->with([&](ItemData& d) {
            auto& attached = d.attached[r.param("fullpath")];
            // erase returns the number of entries removed, so 0 means the set was not attached.
            // The stored values go with the entry, and attaching the set again starts empty.
            if (attached.erase(r.param("setid")) == 0)
                return commandXml("removesetfromfileobject", "0", "Metadata set is not attached");
            return commandXml("removesetfromfileobject", "1", "Metadata set removed");
        });
    });

    // setid, attribute<n>_attributeid and attribute<n>_value for n below
    // attributes_total; nothing is stored unless every pair is sound.
    server.route("/core/saveattributevalues", [model](TestServer& s, const Request& r, Response& resp) {
        if (items::refuseWithoutSession(r, resp, "saveattributevalues") ||
            refuseMissingPath(s, r, resp, "saveattributevalues"))
            return;
        resp.body = model->with([&](ItemData& d) {
            const std::string type = "saveattributevalues";
            const std::string setId = r.param("setid");
            auto& attached = d.attached[r.param("fullpath")];
            auto values = attached.find(setId);
            auto definition = d.metadataSets.find(setId);
            // Both are needed below: the attachment receives the values, and the definition tells
            // which attributes exist and whether they may be written.
            if (values == attached.end() || definition == d.metadataSets.end())
                return commandXml(type, "0", "Metadata set is not attached");
            // Any write flag other than "1" makes the set read-only.
            if (definition->second.write != "1")
                return commandXml(type, "0", "Metadata set is read-only");
            int total = 0;
            // Text that is not a number, or a negative one, is refused. A total of 0 passes,
            // stores nothing and still answers success.
            if (!Poco::NumberParser::tryParse(r.param("attributes_total"), total) || total < 0)
                return commandXml(type, "0", "Bad attribute total");
            // Gathers the pairs apart from the stored values, so that a refusal midway leaves
            // those untouched: with a total of 3 and an unknown third id, the first two are
            // dropped as well. If an id comes twice, the later value wins.
            std::map<std::string, std::string> changed;
            for (int i = 0; i < total; ++i) {
                const std::string prefix = "attribute" + std::to_string(i) + "_";
                const std::string id = r.param(prefix + "attributeid");
                // hasParam tells a missing value from an empty one: a missing value is refused,
                // while an empty one is accepted and clears the attribute.
                if (!r.hasParam(prefix + "attributeid") || !r.hasParam(prefix + "value") ||
                    !findAttribute(definition->second, id))
                    return commandXml(type, "0", "Unknown attribute " + std::to_string(i) + ": " + id);
                changed[id] = r.param(prefix + "value");
            }
            // Merges rather than replaces, so attributes the request doesn't name keep their
            // earlier values.
            for (const auto& value : changed)
                values->second[value.first] = value.second;
            return commandXml(type, "1", "Attribute values saved");
        });
    });
}

} // namespace testsrv
