#ifdef OMBRELIS_HAVE_PDF
#include "support/pdf_builder.hpp"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "support/epub_builder.hpp"

namespace ombrelis::testing {

namespace {

// UTF-16BE with a byte order mark, for code points of the Basic Multilingual Plane.
std::string utf16_text(const std::string& utf8) {
    std::string out("\xFE\xFF", 2);
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) code = c & (extra == 2 ? 0x0F : 0x1F);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    }
    return out;
}

std::string deflated(const std::string& data) {
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    auto result = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(result->getBuffer()), result->getSize());
}

}  // namespace

std::string xmp_packet(const std::vector<std::pair<std::string, std::string>>& titles,
                       const std::vector<std::string>& creators) {
    std::string out =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    if (!titles.empty()) {
        out += "   <dc:title><rdf:Alt>\n";
        for (const auto& [lang, text] : titles)
            out += "    <rdf:li xml:lang=\"" + lang + "\">" + xml_escaped(text) + "</rdf:li>\n";
        out += "   </rdf:Alt></dc:title>\n";
    }
    if (!creators.empty()) {
        out += "   <dc:creator><rdf:Seq>\n";
        for (const auto& creator : creators) out += "    <rdf:li>" + xml_escaped(creator) + "</rdf:li>\n";
        out += "   </rdf:Seq></dc:creator>\n";
    }
    out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

void write_pdf(const std::filesystem::path& path, const PdfSpec& spec) {
    std::filesystem::create_directories(path.parent_path());
    QPDF pdf;
    pdf.emptyPDF();
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);

    auto text = [&](const std::string& value) {
        if (spec.info_not_strings) return QPDFObjectHandle::newName("/" + value);
        return spec.utf16 ? QPDFObjectHandle::newString(utf16_text(value)) : QPDFObjectHandle::newUnicodeString(value);
    };
    if (!spec.without_info) {
        auto info = QPDFObjectHandle::newDictionary();
        info.replaceKey("/Producer", QPDFObjectHandle::newString("tests"));
        if (spec.title) info.replaceKey("/Title", text(*spec.title));
        if (spec.author) info.replaceKey("/Author", text(*spec.author));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    }
    if (spec.xmp) {
        auto stream = QPDFObjectHandle::newStream(&pdf);
        if (spec.compress_xmp) {
            stream.replaceStreamData(deflated(*spec.xmp), QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
        } else {
            stream.replaceStreamData(*spec.xmp, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        pdf.getRoot().replaceKey("/Metadata", stream);
    }

    QPDFWriter writer(pdf, path.c_str());
    writer.setStaticID(true);
    if (spec.object_streams) writer.setObjectStreamMode(qpdf_o_generate);
    // Leave stream data exactly as given (the compressed packet must stay compressed as built).
    writer.setStreamDataMode(qpdf_s_preserve);
    if (spec.user_password) {
        writer.setStaticID(false);
        writer.setR6EncryptionParameters(spec.user_password->c_str(), "owner", true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
    }
    writer.write();
}

}  // namespace ombrelis::testing
#endif
