/*
 * Holds the typed values, named rows and named tables of the record model in memory, sizes them,
 * moves them to and from a binary buffer and prints them as text or HTML. A table hands its work
 * to its rows and a row to its fields, so a binary table is a count, then name and row pairs, with
 * each row again a count followed by name, tag and value. Readers must consume exactly the order
 * the writers produce. Rows and tables also carry cursors for stepwise walks, and whatever
 * replaces or erases map entries has to keep those cursors valid.
 */
#include "Variant.h"

#include <Poco/Logger.h>

#include <iomanip>

namespace Orvane {
namespace Data {

ORVANE_IMPLEMENT_EXCEPTION(BadVariantRequest, ::Orvane::Exception, "Bad Variant Request!")

// ---------------------------------------------------------------- VariantField

VariantField::VariantField() : m_value(false), m_empty(true) {}
// The overload chosen here fixes the alternative the variant holds and with it the type tag: 5
// becomes VT_INT and 5u becomes VT_UINT32. The getters accept no other type afterwards.
VariantField::VariantField(bool value) : m_value(value), m_empty(false) {}
VariantField::VariantField(int32_t value) : m_value(value), m_empty(false) {}
VariantField::VariantField(double value) : m_value(value), m_empty(false) {}
VariantField::VariantField(int64_t value) : m_value(value), m_empty(false) {}
VariantField::VariantField(uint64_t value) : m_value(value), m_empty(false) {}
VariantField::VariantField(uint32_t value) : m_value(value), m_empty(false) {}
VariantField::VariantField(const std::string& value) : m_value(value), m_empty(false) {}
// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and ranks above building a std::string. The pointer must not be null.
VariantField::VariantField(const char* value) : m_value(std::string(value)), m_empty(false) {}
VariantField::VariantField(const RawDataPtr& value) : m_value(value), m_empty(false) {}
VariantField::VariantField(const VariantField& other) = default;

VariantField& VariantField::operator=(const VariantField& other) {
    if (this != &other) {
        m_value = other.m_value;
        m_empty = other.m_empty;
    }
    return *this;
}

namespace {

// Strict access behind the getters: nothing is converted, so a field made from an int32_t throws
// when asked for an int64_t.
template <typename T> const T& typed(const VariantImpl& value, bool empty) {
    const T* held = boost::get<T>(&value);
    // The empty flag needs its own test because an empty field still holds the bool false; getBool
    // would otherwise return that as if it had been set.
    if (empty || held == nullptr)
        throw BadVariantRequest();
    return *held;
}

} // namespace

bool VariantField::getBool() const { return typed<bool>(m_value, m_empty); }
int32_t VariantField::getInt() const { return typed<int32_t>(m_value, m_empty); }
double VariantField::getDouble() const { return typed<double>(m_value, m_empty); }
std::string VariantField::getString() const { return typed<std::string>(m_value, m_empty); }
int64_t VariantField::getInt64() const { return typed<int64_t>(m_value, m_empty); }
uint64_t VariantField::getUInt64() const { return typed<uint64_t>(m_value, m_empty); }
uint32_t VariantField::getUInt32() const { return typed<uint32_t>(m_value, m_empty); }
// The reference points into this field, so assigning to the field or destroying it ends its use.
const RawDataPtr& VariantField::getRawData() const { return typed<RawDataPtr>(m_value, m_empty); }

uint64_t VariantField::getSize() const {
    if (m_empty)
        return 0;
    // The sizes include the 4-byte tag. A bool is stored as a 32-bit integer, so it takes 4 + 4 =
    // 8 bytes like the other 32-bit types, while the 64-bit types take 4 + 8 = 12.
    switch (getType()) {
    case VT_BOOL:
    case VT_INT:
    case VT_UINT32:
        return 8;
    case VT_DOUBLE:
    case VT_INT64:
    case VT_UINT64:
        return 12;
    case VT_STRING:
        return boost::get<std::string>(m_value).size() + 9;
    case VT_BLOB: {
        const RawDataPtr& blob = boost::get<RawDataPtr>(m_value);
        // The fixed 12 bytes are the 4-byte tag and the 64-bit length that write puts before the
        // bytes. A null pointer counts as length 0.
        return (blob ? blob->getTotalBytes() : 0) + 12;
    }
    }
    return 0;
}

// Writes the tag, then the value in the form that read expects for that tag. An empty field puts
// nothing in the buffer and gives false, which is why VariantRow::write leaves such fields out.
bool VariantField::write(const RawDataPtr& buffer) const {
    if (m_empty)
        return false;
    buffer->writeData(static_cast<int32_t>(getType()));
    switch (getType()) {
    case VT_BOOL:
        return buffer->writeData(static_cast<int32_t>(boost::get<bool>(m_value) ? 1 : 0));
    case VT_INT:
        return buffer->writeData(boost::get<int32_t>(m_value));
    case VT_DOUBLE:
        return buffer->writeData(boost::get<double>(m_value));
    case VT_STRING:
        return buffer->writeData(boost::get<std::string>(m_value));
    case VT_INT64:
        return buffer->writeData(boost::get<int64_t>(m_value));
    case VT_UINT64:
        return buffer->writeData(boost::get<uint64_t>(m_value));
    case VT_UINT32:
        return buffer->writeData(boost::get<uint32_t>(m_value));
    case VT_BLOB: {
        const RawDataPtr& blob = boost::get<RawDataPtr>(m_value);
        const uint64_t size = blob ? blob->getTotalBytes() : 0;
        if (!buffer->writeData(size))
            return false;
        // The size test comes first so that a null blob, whose size was taken as 0, is never
        // dereferenced.
        return size == 0 || buffer->writeData(static_cast<const unsigned char*>(blob->getRawData()), size);
    }
    }
    return false;
}

namespace {

// Reads one plain value and stores it as alternative T. T has to be the type that belongs to the
// tag being read, since getType later derives the tag from the alternative held.
template <typename T> bool readInto(const RawDataPtr& buffer, VariantImpl& value) {
    T read{};
    if (!buffer->readData(read))
        return false;
    value = read;
    return true;
}

} // namespace

// Reads a tag and the value behind it. On false the field keeps its former value, but the bytes
// read so far stay consumed.
bool VariantField::read(const RawDataPtr& buffer) {
    int32_t tag = 0;
    if (!buffer->readData(tag))
        return false;
    // Decoding goes into a local value, and the members change only after the whole value has been
    // read.
    VariantImpl value;
    switch (tag) {
    case VT_BOOL: {
        int32_t stored = 0;
        if (!buffer->readData(stored))
            return false;
        // Just 1 reads as true; a stored 0 or 2 gives false.
        value = (stored == 1);
        break;
    }
    case VT_INT:
        if (!readInto<int32_t>(buffer, value))
            return false;
        break;
    case VT_DOUBLE:
        if (!readInto<double>(buffer, value))
            return false;
        break;
    case VT_STRING:
        if (!readInto<std::string>(buffer, value))
            return false;
        break;
    case VT_INT64:
        if (!readInto<int64_t>(buffer, value))
            return false;
        break;
    case VT_UINT64:
        if (!readInto<uint64_t>(buffer, value))
            return false;
        break;
    case VT_UINT32:
        if (!readInto<uint32_t>(buffer, value))
            return false;
        break;
    case VT_BLOB: {
        uint64_t size = 0;
        if (!buffer->readData(size))
            return false;
        // Checked before allocating, so a corrupt length cannot ask for memory.
        if (size == 0 || size > buffer->getRemainingBytes())
            return false;
        auto blob = std::make_shared<RawData>(size);
        buffer->readData(blob->getRawData(), size);
        value = blob;
        break;
    }
    default:
        // Unknown tag: only the tag is consumed and the field stays as it was.
        return true;
    }
    m_value = value;
    m_empty = false;
    return true;
}

namespace {

struct TextVisitor : boost::static_visitor<void> {
    std::ostream& os;
    bool html;
    TextVisitor(std::ostream& s, bool h) : os(s), html(h) {}
    void operator()(bool v) const { os << (v ? "1" : "0"); }
    void operator()(int32_t v) const { os << v; }
    void operator()(double v) const { os << v; }
    void operator()(const std::string& v) const { os << v; }
    void operator()(int64_t v) const { os << v; }
    void operator()(uint64_t v) const { os << v; }
    void operator()(uint32_t v) const { os << v; }
    void operator()(const RawDataPtr& v) const {
        if (html)
            os << static_cast<const void*>(v.get());
        else
            os << "[BinaryData]";
    }
};

} // namespace

std::ostream& VariantField::toString(std::ostream& os) const {
    // The width applies to the next output only, so a value of one character is followed by 19
    // blanks and a longer text is not cut. Left alignment and the blank fill stay set on the
    // stream afterwards.
    os << std::left << std::setfill(' ') << std::setw(20);
    boost::apply_visitor(TextVisitor(os, false), m_value);
    return os;
}

std::ostream& VariantField::toHTML(std::ostream& os) const {
    boost::apply_visitor(TextVisitor(os, true), m_value);
    return os;
}

// ------------------------------------------------------------------ VariantRow

VariantRow::VariantRow() = default;

// The cursor is left out on purpose: it would point into the other row's map. The copy starts with
// no walk under way.
VariantRow::VariantRow(const VariantRow& other) : m_entries(other.m_entries) {}

VariantRow& VariantRow::operator=(const VariantRow& other) {
    if (this != &other)
        m_entries = other.m_entries;
    // Assigning the map invalidates the cursor, so a walk cannot go on and has to start again with
    // getFirstIndex or getFirstField.
    m_walking = false;
    return *this;
}

// A missing name is added with an empty field. hasField then reports it and getNumFields counts
// it, though getSize and write pass over it until a value is assigned. Use find to look without
// adding.
VariantField& VariantRow::operator[](const std::string& name) { return m_entries[name]; }

VariantField& VariantRow::getVariantField(const std::string& name) { return m_entries[name]; }

bool VariantRow::hasField(const std::string& name) const { return m_entries.count(name) != 0; }

const VariantField* VariantRow::find(const std::string& name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

VariantField* VariantRow::find(const std::string& name) {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

void VariantRow::clear() {
    m_entries.clear();
    m_walking = false;
}

// Starts the row's single walk. The index and field methods share one cursor, so calls to
// getNextIndex and getNextField can be mixed, and each call moves on by one entry.
const std::string* VariantRow::getFirstIndex() {
    m_cursor = m_entries.begin();
    m_walking = m_cursor != m_entries.end();
    return m_walking ? &m_cursor->first : nullptr;
}

const std::string* VariantRow::getNextIndex() {
    // Once the end is reached the flag stays false, so further calls return null rather than step
    // the cursor past end().
    if (!m_walking)
        return nullptr;
    ++m_cursor;
    m_walking = m_cursor != m_entries.end();
    return m_walking ? &m_cursor->first : nullptr;
}

VariantField* VariantRow::getFirstField() {
    return getFirstIndex() ? &m_cursor->second : nullptr;
}

VariantField* VariantRow::getNextField() {
    return getNextIndex() ? &m_cursor->second : nullptr;
}

// Erases the entry the walk stands on and moves to the one after it, returning that name. With
// entries a, b and c and the walk on b, it returns c; calling getNextIndex right after would pass
// over c.
const std::string* VariantRow::removeCurrentEntry() {
    if (!m_walking)
        return nullptr;
    m_cursor = m_entries.erase(m_cursor);
    m_walking = m_cursor != m_entries.end();
    return m_walking ? &m_cursor->first : nullptr;
}

uint64_t VariantRow::getSize() const {
    // Starts with the 4 bytes of the entry count. A row with one int field named "a" gives 4 + (1
    // + 5 + 8) = 18.
    uint64_t size = 4;
    for (const auto& entry : m_entries) {
        if (!entry.second.isEmpty())
            size += entry.first.size() + 5 + entry.second.getSize();
    }
    return size;
}

bool VariantRow::write(const RawDataPtr& buffer) const {
    // The count goes first and must match the entries written below, so empty fields are left out
    // of both loops. With three fields, one of them empty, the count is 2.
    int32_t count = 0;
    for (const auto& entry : m_entries)
        count += entry.second.isEmpty() ? 0 : 1;
    buffer->writeData(count);
    for (const auto& entry : m_entries) {
        if (entry.second.isEmpty())
            continue;
        buffer->writeData(entry.first);
        entry.second.write(buffer);
    }
    return true;
}

// Replaces the row's content. False means the buffer had nothing left; damaged entries are logged
// and dropped, and the result is still true.
bool VariantRow::read(const RawDataPtr& buffer) {
    clear();
    if (buffer->getRemainingBytes() == 0)
        return false;
    int32_t count = 0;
    // An unreadable count becomes -1, so the loop does not run and the row ends up empty.
    if (!buffer->readData(count))
        count = -1;
    // Every entry consumes at least four bytes, so a corrupt count cannot loop
    // beyond the end of the buffer.
    for (int32_t i = 0; i < count; ++i) {
        if (buffer->getRemainingBytes() < 4)
            break;
        std::string name;
        if (!buffer->readData(name))
            name.clear();
        VariantField field;
        if (!field.read(buffer)) {
            Poco::Logger::get("Variant").error("readBad Variant Data for : " + name);
            continue;
        }
        // A field with an unknown tag is still empty here and is not stored. When a name occurs
        // twice, the later entry wins.
        if (!field.isEmpty())
            m_entries[name] = field;
    }
    return true;
}

std::ostream& VariantRow::toString(std::ostream& os) const {
    for (const auto& entry : m_entries) {
        os << "    [" << std::left << std::setw(15) << entry.first << "] = ";
        entry.second.toString(os);
        os << std::endl;
    }
    return os;
}

std::ostream& VariantRow::toHTML(std::ostream& os) const {
    size_t position = 0;
    for (const auto& entry : m_entries) {
        ++position;
        os << "<tr ";
        // Positions count from 1, so the second, fourth and further even rows get the class.
        if (position % 2 == 0)
            os << "class = \"odd\" ";
        os << "><td>" << entry.first << "</td>" << "<td>";
        entry.second.toHTML(os);
        os << "</td>" << "</tr>";
    }
    return os;
}

// ---------------------------------------------------------------- VariantTable

VariantTable::VariantTable() = default;

VariantTable::VariantTable(const VariantTable& other) : m_rows(other.m_rows) {}

VariantTable& VariantTable::operator=(const VariantTable& other) {
    if (this != &other)
        m_rows = other.m_rows;
    endWalks();
    return *this;
}

// Needed whenever the whole map is replaced or cleared, as both cursors would then refer to rows
// that are gone.
void VariantTable::endWalks() {
    m_rowWalking = false;
    m_nameWalking = false;
}

// Indexing alone creates the row; a row already there keeps its fields.
void VariantTable::addRow(const std::string& name) { m_rows[name]; }

VariantRow& VariantTable::operator[](const std::string& name) { return m_rows[name]; }

VariantRow& VariantTable::getVariantRow(const std::string& name) { return m_rows[name]; }

bool VariantTable::hasRow(const std::string& name) const { return m_rows.count(name) != 0; }

// A walk standing on the deleted row ends, so its next step returns null; a walk elsewhere goes
// on, since erasing a map entry leaves other iterators valid. The name may be the very key a walk
// returned, because it is not used after the erase.
void VariantTable::deleteRow(const std::string& name) {
    auto it = m_rows.find(name);
    if (it == m_rows.end())
        return;
    if (m_rowWalking && m_rowCursor == it)
        m_rowWalking = false;
    if (m_nameWalking && m_nameCursor == it)
        m_nameWalking = false;
    m_rows.erase(it);
}

void VariantTable::clearAll() {
    m_rows.clear();
    endWalks();
}

VariantRow* VariantTable::getFirstRow() {
    m_rowCursor = m_rows.begin();
    m_rowWalking = m_rowCursor != m_rows.end();
    return m_rowWalking ? &m_rowCursor->second : nullptr;
}

VariantRow* VariantTable::getNextRow() {
    if (!m_rowWalking)
        return nullptr;
    ++m_rowCursor;
    m_rowWalking = m_rowCursor != m_rows.end();
    return m_rowWalking ? &m_rowCursor->second : nullptr;
}

// The walk over names has its own cursor and does not disturb one over rows that is under way.
const std::string* VariantTable::getFirstRowName() {
    m_nameCursor = m_rows.begin();
    m_nameWalking = m_nameCursor != m_rows.end();
    return m_nameWalking ? &m_nameCursor->first : nullptr;
}

const std::string* VariantTable::getNextRowName() {
    if (!m_nameWalking)
        return nullptr;
    ++m_nameCursor;
    m_nameWalking = m_nameCursor != m_rows.end();
    return m_nameWalking ? &m_nameCursor->first : nullptr;
}

uint64_t VariantTable::getSize() const {
    // Follows the same scheme as a row: 4 bytes for the count, then name length + 5 for each row
    // besides its own size. One row named "r" of 18 bytes gives 4 + 1 + 5 + 18 = 28.
    uint64_t size = 4;
    for (const auto& row : m_rows)
        size += row.first.size() + 5 + row.second.getSize();
    return size;
}

bool VariantTable::write(const RawDataPtr& buffer) const {
    if (!buffer->writeData(static_cast<int32_t>(m_rows.size())))
        return false;
    for (const auto& row : m_rows) {
        if (!buffer->writeData(row.first))
            return false;
        row.second.write(buffer);
    }
    return true;
}

// Replaces the table's content. When it gives false partway, the rows completed before that point
// remain in the table.
bool VariantTable::read(const RawDataPtr& buffer) {
    clearAll();
    if (buffer->getRemainingBytes() == 0)
        return false;
    int32_t count = 0;
    if (!buffer->readData(count))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        std::string name;
        if (!buffer->readData(name))
            return false;
        VariantRow row;
        // Even a row without fields writes its count, so a buffer already at its end here means
        // the table was cut short.
        if (!row.read(buffer))
            return false;
        m_rows[name] = row;
    }
    return true;
}

std::ostream& VariantTable::toString(std::ostream& os) const {
    for (const auto& row : m_rows) {
        os << "--[" << std::left << std::setw(15) << row.first << "]--" << std::endl;
        row.second.toString(os);
    }
    return os;
}

std::ostream& VariantTable::toHTML(std::ostream& os) const {
    for (const auto& row : m_rows) {
        os << "<table> <caption>" << row.first
           << "</caption> <thead ><th >Parameter </th><th >Value</th></thead>";
        row.second.toHTML(os);
        os << "</table> <BR />";
    }
    return os;
}

} // namespace Data
} // namespace Orvane
