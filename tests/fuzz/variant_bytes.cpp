// Byte forms of the record model as stored in the sync databases: the input
// is read as a row, as a table and as a single field, and typed values are
// read from the byte buffer directly. A row or table that was read must come
// out the same when written and read again: the byte form is exact.
#include "FuzzSupport.h"

#include "RawData.h"
#include "Variant.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/UUID.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using Orvane::Data::VariantTable;

namespace {

RawDataPtr copyOf(const std::uint8_t* data, std::size_t size) {
    return std::make_shared<RawData>(data, size, true);
}

template <typename T> std::string bytesOf(const T& value) {
    auto buffer = std::make_shared<RawData>(value.getSize());
    value.write(buffer);
    fuzzsupport::require(buffer->getRemainingBytes() == 0, "getSize() matches the bytes written");
    return std::string(reinterpret_cast<const char*>(buffer->getRawData()), buffer->getTotalBytes());
}

// Written, read back and written again: the two byte forms must be equal.
template <typename T> void checkRoundTrip(const T& value) {
    const std::string first = bytesOf(value);
    T again;
    auto buffer = std::make_shared<RawData>(reinterpret_cast<const unsigned char*>(first.data()),
                                            first.size(), true);
    fuzzsupport::require(again.read(buffer), "a written form reads back");
    fuzzsupport::require(bytesOf(again) == first, "a written form reads back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostringstream text;

    VariantRow row;
    if (row.read(copyOf(data, size))) {
        row.toString(text);
        row.toHTML(text);
        checkRoundTrip(row);
    }

    VariantTable table;
    if (table.read(copyOf(data, size))) {
        table.toString(text);
        checkRoundTrip(table);
    }

    VariantField field;
    if (field.read(copyOf(data, size)) && !field.isEmpty()) {
        field.toString(text);
        auto buffer = std::make_shared<RawData>(field.getSize());
        fuzzsupport::require(field.write(buffer), "a field that was read can be written");
    }

    // Typed values one after another, the kind chosen by a leading byte.
    RawDataPtr buffer = copyOf(data, size);
    unsigned char kind = 0;
    while (buffer->readData(&kind, 1)) {
        bool ok = false;
        switch (kind % 6) {
        case 0: {
            std::string value;
            ok = buffer->readData(value);
            break;
        }
        case 1: {
            Poco::UUID value;
            ok = buffer->readData(value);
            break;
        }
        case 2: {
            Poco::Net::SocketAddress value;
            ok = buffer->readData(value);
            if (ok)
                text << value.toString();
            break;
        }
        case 3: {
            std::int64_t value = 0;
            ok = buffer->readData(value);
            break;
        }
        case 4: {
            double value = 0;
            ok = buffer->readData(value);
            break;
        }
        case 5: {
            std::uint32_t value = 0;
            ok = buffer->readData(value);
            break;
        }
        }
        if (!ok)
            break;
    }

    std::string decoded;
    RawData::decode64(std::string(reinterpret_cast<const char*>(data), size), decoded);
    return 0;
}
