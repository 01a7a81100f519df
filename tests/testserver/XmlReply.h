// Builders of the XML replies the server sends: a root element holding
// record elements, each with one level of child elements carrying text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsrv {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Text with &, <, >, " and ' escaped for element content.
std::string xmlEscape(const std::string& text);

// <?xml ...?><root>[<meta>...</meta>]<record><k>v</k>...</record>...</root>,
// fields in the order given.
std::string recordsXml(const std::string& root, const std::string& recordName, const std::vector<Fields>& records,
                       const Fields& meta = {});

// The reply of an action: <commands><command><type>type</type>
// <result>result</result><message>message</message></command></commands>.
std::string commandXml(const std::string& type, const std::string& result, const std::string& message);

} // namespace testsrv
