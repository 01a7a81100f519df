// XML form of rows and tables and the record files kept in it.
#include "Variant.h"

#include "RecordFile.h"
#include "UtilXML.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <boost/lexical_cast.hpp>

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Data {

namespace {

Poco::Logger& variantLogger() { return Poco::Logger::get("Variant"); }

// ------------------------------------------------------------ value texts

const char* typeWord(int tag) {
    switch (tag) {
    case VT_BOOL: return "bool";
    case VT_INT: return "int";
    case VT_DOUBLE: return "double";
    case VT_STRING: return "string";
    case VT_INT64: return "int64";
    case VT_UINT64: return "uint64";
    case VT_UINT32: return "uint32";
    default: throw BadVariantRequest();
    }
}

std::string valueText(const VariantField& field) {
    const VariantImpl& v = field.getImpl();
    switch (field.getType()) {
    case VT_BOOL:
        return boost::get<bool>(v) ? "1" : "0";
    case VT_INT:
        return std::to_string(boost::get<int32_t>(v));
    case VT_DOUBLE: {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << boost::get<double>(v);
        return out.str();
    }
    case VT_STRING:
        // Text nodes hold zero-terminated text: a string stops at a zero byte.
        return std::string(boost::get<std::string>(v).c_str());
    case VT_INT64:
        return std::to_string(boost::get<int64_t>(v));
    case VT_UINT64:
        return std::to_string(boost::get<uint64_t>(v));
    case VT_UINT32:
        return std::to_string(boost::get<uint32_t>(v));
    default:
        throw BadVariantRequest();
    }
}

// Lenient readers: the leading number as strtol/strtoul read it, low 32 bits kept.
int32_t leadingInt(const std::string& text) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

uint32_t leadingUInt(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

VariantField fieldFromText(const std::string& type, const std::string& text) {
    if (type == "bool")
        return VariantField(leadingInt(text) != 0);
    if (type == "int")
        return VariantField(leadingInt(text));
    if (type == "double")
        return VariantField(boost::lexical_cast<double>(text));
    if (type == "string")
        return VariantField(text);
    if (type == "int64")
        return VariantField(boost::lexical_cast<int64_t>(text));
    if (type == "uint64")
        return VariantField(boost::lexical_cast<uint64_t>(text));
    if (type == "uint32")
        return VariantField(leadingUInt(text));
    throw BadVariantRequest();
}

// The text of the first child element of that name, or null when the element
// is missing or holds no text.
const char* childText(const TiXmlElement* element, const char* name) {
    const TiXmlElement* child = element->FirstChildElement(name);
    return child ? child->GetText() : nullptr;
}

void appendTextElement(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(element);
}

// --------------------------------------------------------- file replacement

std::string errnoText(int err) { return std::string(std::strerror(err)); }

// The file that writing to path really changes: the target of a symbolic
// link, so that a linked settings file stays linked.
std::string resolveTarget(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return path;
}

std::string folderOf(const std::string& path) {
    const std::string::size_type pos = path.rfind('/');
    if (pos == std::string::npos)
        return ".";
    if (pos == 0)
        return "/";
    return path.substr(0, pos);
}

// Replaces the file at path with what fill writes, never leaving a partly
// written file behind: the content goes to a new file (mode 0600) in the same
// folder, is flushed and synced to disk, and only then renamed over the old
// file. Any failure leaves the old file as it was and gives false.
bool replaceFile(const std::string& path, const std::function<bool(FILE*)>& fill) {
    const std::string target = resolveTarget(path);
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        variantLogger().error("write Cannot create a temporary file beside " + target + ": " +
                              errnoText(errno));
        return false;
    }
    FILE* fp = ::fdopen(fd, "wb");
    if (fp == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        variantLogger().error("write Cannot open " + temp + ": " + errnoText(err));
        return false;
    }

    bool ok = fill(fp);
    int err = ok ? 0 : EIO;
    if (ok && (std::fflush(fp) != 0 || std::ferror(fp))) {
        ok = false;
        err = errno ? errno : EIO;
    }
    if (ok && ::fsync(::fileno(fp)) != 0) {
        ok = false;
        err = errno;
    }
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        variantLogger().error("write Cannot write " + target + ": " + errnoText(err));
        return false;
    }

    // Make the rename itself durable; the new content is in place already.
    const int dirfd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

// The declaration (version 1.0, UTF-8, no standalone) and an empty root element.
void newDocument(TiXmlDocument& doc, const char* rootName, TiXmlElement*& root) {
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    root = new TiXmlElement(rootName);
    doc.LinkEndChild(root);
}

void fillTableDocument(const VariantTable::Rows& rows, TiXmlDocument& doc, const std::string* only) {
    TiXmlElement* root = nullptr;
    newDocument(doc, "varianttable", root);
    for (const auto& entry : rows) {
        if (only && entry.first != *only)
            continue;
        TiXmlElement* rowElement = new TiXmlElement("row");
        rowElement->SetAttribute("name", entry.first);
        root->LinkEndChild(rowElement);
        entry.second.toXML(rowElement);
    }
}

} // namespace

// ------------------------------------------------------------------ VariantRow

bool VariantRow::toXML(TiXmlElement* parent) const {
    for (const auto& entry : m_entries) {
        const VariantField& field = entry.second;
        if (field.isEmpty())
            continue;
        if (field.getType() == VT_BLOB)
            throw BadVariantRequest();
        TiXmlElement* rowEntry = new TiXmlElement("rowentry");
        appendTextElement(rowEntry, "name", entry.first);
        appendTextElement(rowEntry, "type", typeWord(field.getType()));
        appendTextElement(rowEntry, "value", valueText(field));
        parent->LinkEndChild(rowEntry);
    }
    return true;
}

bool VariantRow::fromXML(const TiXmlElement* element) {
    for (const TiXmlNode* node = element->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* entry = node->ToElement();
        if (!entry)
            continue;
        const char* name = childText(entry, "name");
        if (!name)
            throw BadVariantRequest();
        const char* type = childText(entry, "type");
        const char* value = childText(entry, "value");
        m_entries[name] = fieldFromText(type ? type : "string", value ? value : "");
    }
    return true;
}

bool VariantRow::write(const std::string& path) const {
    // Build and print first: a field without an XML form fails here, before
    // any file is touched.
    TiXmlDocument doc;
    TiXmlElement* root = nullptr;
    newDocument(doc, "variantrow", root);
    toXML(root);

    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    const std::string text = printer.Str();

    return replaceFile(path, [&text](FILE* fp) {
        return std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    });
}

bool VariantRow::read(const std::string& path) {
    clear();
    try {
        // Only a regular file is opened: a pipe, socket, device or folder
        // at path reads as no usable file, at once.
        std::string text;
        std::string problem;
        if (readRecordFileText(path, text, problem) != RecordFileRead::Read)
            return false;

        // Keep white space inside texts exactly as written.
        TiXmlDocument doc;
        if (!Util::parseXML(doc, text, Util::XMLWhiteSpace::Keep, variantLogger(), "read " + path))
            return false;
        const TiXmlElement* root = doc.FirstChildElement();
        if (!root)
            return false;
        return fromXML(root);
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- VariantTable

std::string VariantTable::toXML() const {
    TiXmlDocument doc;
    fillTableDocument(m_rows, doc, nullptr);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

std::string VariantTable::toXMLbyName(const std::string& name) const {
    TiXmlDocument doc;
    fillTableDocument(m_rows, doc, &name);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

bool VariantTable::write(const std::string& path) const {
    TiXmlDocument doc;
    fillTableDocument(m_rows, doc, nullptr);
    return replaceFile(path, [&doc](FILE* fp) { return doc.SaveFile(fp); });
}

bool VariantTable::read(const std::string& path) {
    clearAll();
    // Only a regular file is read, and it is opened without waiting: a pipe,
    // socket, device or folder at path (even one put there as it is opened)
    // reads as no usable table. A file that is missing or cannot be opened
    // is an error of its own.
    std::string text;
    std::string problem;
    switch (readRecordFileText(path, text, problem)) {
    case RecordFileRead::Read:
        break;
    case RecordFileRead::NotRegular:
        return false;
    case RecordFileRead::Missing:
        throw Poco::FileNotFoundException(path);
    case RecordFileRead::Failed:
        throw Poco::OpenFileException(path, problem);
    }

    // A table is made of rows: its texts keep their white space exactly too,
    // whatever was parsed before.
    TiXmlDocument doc;
    if (!Util::parseXML(doc, text, Util::XMLWhiteSpace::Keep, variantLogger(), "read " + path))
        return false;
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root)
        return false;
    for (const TiXmlNode* node = root->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* rowElement = node->ToElement();
        if (!rowElement)
            continue;
        const char* name = rowElement->Attribute("name");
        if (!name)
            continue;
        VariantRow row;
        row.fromXML(rowElement);
        m_rows[name] = row;
    }
    return true;
}

} // namespace Data
} // namespace Orvane
