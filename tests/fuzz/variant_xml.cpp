// Record files (settings and information files, table files): the input is
// the file's content, read as a row file and as a table file. A row that was
// read is printed in its XML form again and that form read back, as happens
// when a settings file is rewritten and read at the next start.
#include "FuzzSupport.h"

#include "Variant.h"

#include <boost/lexical_cast.hpp>

#include <tinyxml.h>

#include <sstream>

using Orvane::Data::BadVariantRequest;
using Orvane::Data::VariantRow;
using Orvane::Data::VariantTable;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::ScratchFile file("variant_xml");
    file.write(data, size);

    // The table reader first: the row reader switches TinyXML's white-space
    // condensing off for the rest of the process, and the table reader should
    // also see the default setting.
    VariantTable table;
    try {
        if (table.read(file.path())) {
            std::ostringstream text;
            table.toString(text);
            table.toHTML(text);
            (void)table.toXML();
        }
    } catch (const BadVariantRequest&) {
        // Documented: an entry without a name or with an unknown type word.
    } catch (const boost::bad_lexical_cast&) {
        // Documented: a double, int64 or uint64 text that is not one number.
    }

    VariantRow row;
    if (!row.read(file.path()))
        return 0;
    std::ostringstream text;
    row.toString(text);
    row.toHTML(text);

    TiXmlDocument doc;
    TiXmlElement* root = new TiXmlElement("variantrow");
    doc.LinkEndChild(root);
    row.toXML(root);
    TiXmlPrinter printer;
    doc.Accept(&printer);

    TiXmlDocument again;
    again.Parse(printer.CStr(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* againRoot = again.FirstChildElement();
    if (again.Error() || againRoot == nullptr)
        return 0;
    VariantRow reread;
    try {
        reread.fromXML(againRoot);
    } catch (const BadVariantRequest&) {
        // A field named by the empty string is written but cannot be read.
    } catch (const boost::bad_lexical_cast&) {
    }
    return 0;
}
