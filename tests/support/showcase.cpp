/*
 * Builds the showcase library on disk. write_showcase lays out books, films and music under one
 * folder and draws each picture with drawn_cover, which paints a gradient, a ring and two text
 * blocks with QPainter and hands the image to encoded. Books become EPUBs through
 * write_covered_epub, which edits the package text from package_xml to declare the cover before
 * passing the spec to write_epub. claimed_size_png assembles a PNG by hand from chunk, big_endian
 * and crc32 so that its header can state any size. Damaged pictures are made by cutting encoded
 * bytes short.
 */
#include "support/showcase.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "support/epub_builder.hpp"
#include "support/temp_dir.hpp"

namespace ombrelis::testing {

namespace fs = std::filesystem;

namespace {

// Encodes into an in-memory buffer, not a file; a format QImageWriter cannot write, or a failed
// write, throws instead of returning empty bytes.
std::string encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray(format));
    if (!writer.write(image)) throw std::runtime_error("cannot encode a showcase picture");
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Table-driven CRC-32 as PNG chunks carry it: the 256-entry table is built on the first call only,
// then each byte is folded in from the low end, with the register inverted at the start and at the
// end.
std::uint32_t crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (unsigned char byte : bytes) c = table[(c ^ byte) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Four bytes, most significant first, as PNG stores lengths, sizes and checksums; e.g. 600 gives
// 00 00 02 58.
std::string big_endian(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// One PNG chunk: the data length, the type, the data, then a CRC over type and data only, not over
// the length; an empty IEND comes to twelve bytes.
std::string chunk(const std::string& type, const std::string& data) {
    return big_endian(std::uint32_t(data.size())) + type + data + big_endian(crc32(type + data));
}

// Reused for films and tracks, where both names are only drawn on the picture.
struct Book {
    const char* title;
    const char* author;
};

}  // namespace

void write_covered_epub(const fs::path& path, const std::string& title, const std::string& author,
                        const std::optional<std::string>& cover_bytes) {
    EpubSpec spec;
    spec.package.titles = {title};
    spec.package.creators = {author};
    std::string manifest;
    // Without cover bytes nothing is stored as a cover and the manifest gets no item, only the
    // inserted whitespace.
    if (cover_bytes) {
        spec.cover = std::make_pair(std::string("OEBPS/images/cover.jpg"), *cover_bytes);
        manifest = "<item id=\"cover\" href=\"images/cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>";
    }
    // The cover item goes right after the 10-character opening <manifest> tag of the generated
    // package, and the edited text is passed on as package_text.
    std::string package = package_xml(spec.package);
    package.replace(package.find("<manifest>") + 10, 0, "\n    " + manifest);
    spec.package_text = package;
    write_epub(path, spec);
}

std::string drawn_cover(int width, int height, int hue, const std::string& title, const std::string& author,
                        const char* format) {
    // Painting order matters: the gradient fills the whole picture first, then the translucent
    // ring and the two text blocks go over it; painter.end() must come before encoding so that the
    // image is complete.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width * 0.3, height);
    // The gradient runs from a light tint of hue to a darker one 40 degrees on; hue 350 gives 350
    // and then 30 after the modulo.
    gradient.setColorAt(0, QColor::fromHsv(hue % 360, 150, 210));
    gradient.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 220, 70));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pen, font and box sizes follow the width. For 600×900 the pen is 10 px, the title 66 px
    // bold, the author 37 px and the margin 50 px; the title box starts at y 90 and is 450 px
    // tall, and the author box starts at y 720.
    painter.setPen(QPen(QColor(255, 255, 255, 90), std::max(2, width / 60)));
    painter.drawEllipse(QPointF(width * 0.7, height * 0.72), width * 0.35, width * 0.35);
    painter.setPen(Qt::white);
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(10, width / 9));
    painter.setFont(font);
    int margin = width / 12;
    painter.drawText(QRect(margin, height / 10, width - 2 * margin, height / 2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(title));
    font.setBold(false);
    font.setPixelSize(std::max(8, width / 16));
    painter.setFont(font);
    painter.drawText(QRect(margin, height * 8 / 10, width - 2 * margin, height / 6), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(author));
    painter.end();
    return encoded(image, format);
}

std::string claimed_size_png(std::uint32_t width, std::uint32_t height) {
    std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // One filtered row of black pixels, deflated; the rest of the claimed picture never comes.
    QByteArray row(int(1 + std::min<std::uint32_t>(width, 4096) * 3), '\0');
    // The row is one filter byte plus three bytes per pixel for at most 4096 pixels, so a width of
    // 60000 gives 12289 zero bytes. qCompress puts a 4-byte length before its zlib stream, and
    // mid(4) drops it because IDAT takes the zlib stream alone.
    QByteArray zlib = qCompress(row).mid(4);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", std::string(zlib.constData(), std::size_t(zlib.size()))) + chunk("IEND", "");
}

Showcase write_showcase(const fs::path& folder) {
    // work_names starts empty and is filled only for the Dune pair.
    Showcase out{folder / "Livres", folder / "Films", folder / "Musique", {}};

    static const Book books[] = {
        {"Les Misérables", "Victor Hugo"},
        {"Le Comte de Monte-Cristo", "Alexandre Dumas"},
        {"Vingt mille lieues sous les mers", "Jules Verne"},
        {"À la recherche du temps perdu : Du côté de chez Swann, première partie", "Marcel Proust"},
        {"L'Étranger", "Albert Camus"},
        {"Madame Bovary", "Gustave Flaubert"},
        {"Germinal", "Émile Zola"},
        {"Le Rouge et le Noir", "Stendhal"},
        {"Candide, ou l'Optimisme", "Voltaire"},
        {"Les Trois Mousquetaires", "Alexandre Dumas"},
        {"Anticonstitutionnellementextraordinairement", "Anonyme"},
        {"Notre-Dame de Paris", "Victor Hugo"},
    };
    // Each book's hue moves on by 29, so the twelve covers run from 0 to 319 and all differ in
    // colour.
    int hue = 0;
    for (const Book& book : books) {
        write_covered_epub(out.books / (std::string(book.title) + ".epub"), book.title, book.author,
                   drawn_cover(600, 900, hue, book.title, book.author));
        hue += 29;
    }
    // A landscape cover must keep its proportions in a portrait frame.
    write_covered_epub(out.books / "Atlas des mers.epub", "Atlas des mers", "Collectif",
               drawn_cover(1200, 700, 190, "Atlas des mers", "Collectif"));
    write_covered_epub(out.books / "Sans couverture.epub", "Un livre sans couverture", "Auteur inconnu", std::nullopt);
    // Only the first 700 bytes of a JPEG: a picture that starts well and then breaks off.
    write_covered_epub(out.books / "Couverture abîmée.epub", "Couverture abîmée", "Quelqu'un",
               drawn_cover(600, 900, 10, "x", "y").substr(0, 700));
    // The PNG is stored under the .jpg name and JPEG media type that write_covered_epub always
    // uses.
    write_covered_epub(out.books / "Couverture géante.epub", "Couverture géante", "Quelqu'un", claimed_size_png(60000, 60000));
    // A folder that holds a single book and its cover.jpg.
    write_covered_epub(out.books / "Saint-Exupéry/Le Petit Prince.epub", "Le Petit Prince", "Antoine de Saint-Exupéry",
               std::nullopt);
    // The EPUB above has no cover of its own, so this file beside it is the book's only picture.
    write_file(out.books / "Saint-Exupéry/cover.jpg",
               drawn_cover(500, 700, 45, "Le Petit Prince", "Antoine de Saint-Exupéry"));
    // One title in two formats, to be joined as a work; the PDF's cover is an image beside it.
    write_covered_epub(out.books / "Dune/Dune.epub", "Dune", "Frank Herbert", drawn_cover(600, 900, 30, "Dune", "Frank Herbert"));
    // A minimal PDF skeleton with no pages and no picture of its own; Dune.jpg beside it is drawn
    // exactly like the EPUB's cover.
    write_file(out.books / "Dune/Dune.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    write_file(out.books / "Dune/Dune.jpg", drawn_cover(600, 900, 30, "Dune", "Frank Herbert"));
    out.work_names = {"Dune.epub", "Dune.pdf"};

    static const Book films[] = {
        {"Metropolis (1927)", "Fritz Lang"},
        {"Le Voyage dans la Lune", "Georges Méliès"},
        {"Nosferatu", "F. W. Murnau"},
        {"Les Enfants du paradis", "Marcel Carné"},
        {"La Grande Illusion", "Jean Renoir"},
        {"Le Cuirassé Potemkine", "Sergueï Eisenstein"},
        {"L'Atalante", "Jean Vigo"},
    };
    // Extensions are matched to films by position, so this array must stay as long as films.
    const char* film_extensions[] = {"mkv", "mp4", "avi", "mkv", "webm", "mov", "m4v"};
    int n = 0;
    for (const Book& film : films) {
        std::string base = film.title;
        write_file(out.movies / (base + "." + film_extensions[n]), "not really a film " + base);
        // Poster hues are 200 + 23·n, running from 200 to 338 over the seven films.
        write_file(out.movies / (base + ".jpg"), drawn_cover(400, 600, 200 + 23 * n, film.title, film.author));
        ++n;
    }
    write_file(out.movies / "Sans affiche.mkv", "no poster");
    write_file(out.movies / "Affiche tronquée.mp4", "a poster cut short");
    // A poster cut to its first 900 bytes, beside a film of the same base name.
    write_file(out.movies / "Affiche tronquée.jpg", drawn_cover(400, 600, 0, "x", "y").substr(0, 900));
    // A PNG named .jpg: pictures are known by their content.
    write_file(out.movies / "Panorama.mkv", "wide");
    // PNG bytes under a .jpg name, in a 900×380 picture much wider than the other posters.
    write_file(out.movies / "Panorama.jpg", drawn_cover(900, 380, 120, "Panorama", "Grand écran", "png"));

    static const Book tracks[] = {
        {"01 Gymnopédie no 1", "Erik Satie"},
        {"02 Clair de lune", "Claude Debussy"},
        {"03 Boléro", "Maurice Ravel"},
        {"04 La Mer", "Claude Debussy"},
        {"05 Carnaval des animaux", "Camille Saint-Saëns"},
        {"06 Pavane", "Gabriel Fauré"},
    };
    // Six extensions for the six tracks, in order; hues of 260 + 17·n run from 260 to 345.
    const char* track_extensions[] = {"mp3", "flac", "ogg", "mp3", "m4a", "opus"};
    n = 0;
    for (const Book& track : tracks) {
        std::string base = track.title;
        write_file(out.music / "Classiques" / (base + "." + track_extensions[n]), "not really music");
        write_file(out.music / "Classiques" / (base + ".jpg"), drawn_cover(500, 500, 260 + 17 * n, track.title, track.author));
        ++n;
    }
    write_file(out.music / "Classiques/07 Sans pochette.wav", "no art");
    write_file(out.music / "Classiques/08 Pochette illisible.mp3", "art that is not a picture");
    // A .jpg whose content is text that only begins like a GIF signature and is no picture at all.
    write_file(out.music / "Classiques/08 Pochette illisible.jpg", "GIF89a not a jpeg at all");
    return out;
}

}  // namespace ombrelis::testing
