// XMP packets: Dublin Core properties inside rdf:Description elements, as lists or plain values.
#include "core/book_metadata/xmp.hpp"

#include "core/book_metadata/clean.hpp"

namespace ombrelis {

namespace {

constexpr std::string_view RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";

// One value of a property and its language.
struct XmpValue {
    std::string lang;
    std::string text;  // cleaned
};

// Dublin Core values of one property in the packet: rdf:li items of its rdf:Alt / rdf:Seq / rdf:Bag
// when it has them, else its own text; the simple attribute form counts as one value. Every element
// is looked at once as a child of its description, so the work is linear in the packet.
std::vector<XmpValue> xmp_values(const XmlDocument& packet, std::string_view property) {
    std::vector<XmpValue> out;
    auto visit = [&](const XmlElement& description) {
        if (auto attribute = description.attribute(property, DC)) out.push_back({"x-default", clean(*attribute)});
        for (const auto& element : description.children()) {
            if (!element.is(DC, property)) continue;
            bool listed = false;
            for (const auto& container : element.children()) {
                if (!(container.is(RDF, "Alt") || container.is(RDF, "Seq") || container.is(RDF, "Bag"))) continue;
                listed = true;
                for (const auto& item : container.children())
                    if (item.is(RDF, "li")) out.push_back({item.attribute("lang", XML_NS).value_or(""), item.text()});
            }
            if (!listed) out.push_back({"x-default", element.text()});
        }
    };
    auto root = packet.root();
    if (root.is(RDF, "Description")) visit(root);
    for (const auto& element : root.descendants())
        if (element.is(RDF, "Description")) visit(element);
    return out;
}

}  // namespace

void fill_from_xmp(const XmlDocument& packet, BookPair& pair) {
    if (pair.title.empty()) {
        auto titles = xmp_values(packet, "title");
        std::string title;
        for (const auto& value : titles)
            if (value.lang == "x-default") {
                title = value.text;
                break;
            }
        if (title.empty() && !titles.empty()) title = titles.front().text;
        pair.title = title;
    }
    if (pair.author.empty()) {
        auto creators = xmp_values(packet, "creator");
        std::vector<std::string_view> texts;
        texts.reserve(creators.size());
        for (const auto& value : creators) texts.push_back(value.text);
        pair.author = joined(texts, false);
    }
}

}  // namespace ombrelis
