// The record model: a typed value (VariantField), a record of named fields
// (VariantRow) and a set of named rows (VariantTable), each with a binary form
// in a RawData buffer and an XML form.
#pragma once

#include "OrvaneException.h"
#include "RawData.h"

#include <boost/variant.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

class TiXmlElement;

namespace Orvane {
namespace Data {

ORVANE_DECLARE_EXCEPTION(BadVariantRequest, ::Orvane::Exception)

// Type tags of the binary form; the variant's which() equals the tag.
enum VariantType {
    VT_BOOL = 0,
    VT_INT = 1,
    VT_DOUBLE = 2,
    VT_STRING = 3,
    VT_INT64 = 4,
    VT_UINT64 = 5,
    VT_UINT32 = 6,
    VT_BLOB = 7,
};

using VariantImpl =
    boost::variant<bool, int32_t, double, std::string, int64_t, uint64_t, uint32_t, RawDataPtr>;

class VariantField {
public:
    VariantField();
    VariantField(bool value);
    VariantField(int32_t value);
    VariantField(double value);
    VariantField(int64_t value);
    VariantField(uint64_t value);
    VariantField(uint32_t value);
    VariantField(const std::string& value);
    VariantField(const char* value);
    VariantField(const RawDataPtr& value);
    VariantField(const VariantField& other);
    VariantField& operator=(const VariantField& other);

    bool getBool() const;
    int32_t getInt() const;
    double getDouble() const;
    std::string getString() const;
    int64_t getInt64() const;
    uint64_t getUInt64() const;
    uint32_t getUInt32() const;
    const RawDataPtr& getRawData() const;

    const VariantImpl& getImpl() const { return m_value; }
    // The type tag (meaningless for an empty field).
    int getType() const { return m_value.which(); }
    bool isEmpty() const { return m_empty; }

    // Size of the binary form: 0 when empty.
    uint64_t getSize() const;
    bool write(const RawDataPtr& buffer) const;
    bool read(const RawDataPtr& buffer);

    std::ostream& toString(std::ostream& os) const;
    std::ostream& toHTML(std::ostream& os) const;

private:
    VariantImpl m_value;
    bool m_empty;
};

class VariantRow {
public:
    using Entries = std::map<std::string, VariantField>;

    VariantRow();
    VariantRow(const VariantRow& other);
    VariantRow& operator=(const VariantRow& other);

    VariantField& operator[](const std::string& name);
    VariantField& getVariantField(const std::string& name);
    bool hasField(const std::string& name) const;
    const VariantField* find(const std::string& name) const;
    VariantField* find(const std::string& name);
    uint64_t getNumFields() const { return m_entries.size(); }
    void clear();

    // One walk over the entries in name order.
    const std::string* getFirstIndex();
    const std::string* getNextIndex();
    VariantField* getFirstField();
    VariantField* getNextField();
    const std::string* removeCurrentEntry();

    uint64_t getSize() const;
    bool write(const RawDataPtr& buffer) const;
    bool read(const RawDataPtr& buffer);

    std::ostream& toString(std::ostream& os) const;
    std::ostream& toHTML(std::ostream& os) const;

    // XML form (rowentry elements) and record files.
    bool toXML(TiXmlElement* parent) const;
    bool fromXML(const TiXmlElement* element);
    bool write(const std::string& path) const;
    bool read(const std::string& path);

    const Entries& entries() const { return m_entries; }

private:
    Entries m_entries;
    Entries::iterator m_cursor;
    bool m_walking = false;
};

class VariantTable {
public:
    using Rows = std::map<std::string, VariantRow>;

    VariantTable();
    VariantTable(const VariantTable& other);
    VariantTable& operator=(const VariantTable& other);

    void addRow(const std::string& name);
    VariantRow& operator[](const std::string& name);
    VariantRow& getVariantRow(const std::string& name);
    bool hasRow(const std::string& name) const;
    void deleteRow(const std::string& name);
    void clearAll();

    VariantRow* getFirstRow();
    VariantRow* getNextRow();
    const std::string* getFirstRowName();
    const std::string* getNextRowName();

    uint64_t getSize() const;
    bool write(const RawDataPtr& buffer) const;
    bool read(const RawDataPtr& buffer);

    std::ostream& toString(std::ostream& os) const;
    std::ostream& toHTML(std::ostream& os) const;

    // XML form (varianttable document) and table files.
    std::string toXML() const;
    std::string toXMLbyName(const std::string& name) const;
    bool write(const std::string& path) const;
    bool read(const std::string& path);

    const Rows& rows() const { return m_rows; }

private:
    void endWalks();

    Rows m_rows;
    Rows::iterator m_rowCursor;
    bool m_rowWalking = false;
    Rows::iterator m_nameCursor;
    bool m_nameWalking = false;
};

} // namespace Data
} // namespace Orvane
