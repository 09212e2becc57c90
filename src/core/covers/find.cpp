// Finding a file's cover: a same-name image, the EPUB's declared cover, or the folder's
// "cover.jpg" when the folder clearly holds a single book. Every candidate is reached through the
// file's source folder, refusing links.
#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <tuple>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/covers/covers.hpp"
#include "core/inventory.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// The name without its last extension (a leading dot does not start one).
std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The rank of the name's extension in IMAGE_EXTENSIONS, or none.
std::optional<std::size_t> image_rank(std::string_view name) {
    std::string extension = "." + file_extension(name);
    for (std::size_t i = 0; i < IMAGE_EXTENSIONS.size(); ++i)
        if (IMAGE_EXTENSIONS[i] == extension) return i;
    return std::nullopt;
}

bool is_named(std::string_view name, std::string_view folded) { return fold(name) == folded; }

// Reaches a file of the same folder through the source folder and makes its picture; none on any
// failure (a link on the way, gone, unreadable, not an image).
std::optional<std::string> sibling_picture(const Platform& platform, const CoverFile& file,
                                           const std::string& folder_relative, const std::string& name, Box box) {
    try {
        std::string relative = folder_relative.empty() ? name : folder_relative + "\\" + name;
        VerifiedFile found = verified_file(platform, from_utf8(file.root_path), file.volume, file.root_relative, relative);
        if (found.status.size > std::int64_t(IMAGE_BYTES)) return std::nullopt;
        auto handle = book_files::open(found.path);
        return thumbnail(book_files::read_at_most(handle.get(), IMAGE_BYTES + 1, found.path), box);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the folder's "cover.jpg" stands for this book: the folder holds one book (in one or
// more formats), or its single companion describes this file.
bool associated(const Platform& platform, const CoverFile& file, const std::string& folder_relative,
                const std::string& name, const std::vector<std::string>& listed) {
    std::vector<std::string> books, companions;
    for (const auto& n : listed) {
        if (is_book_extension(file_extension(n))) books.push_back(n);
        else if (is_named(n, "metadata.opf")) companions.push_back(n);
    }
    if (std::find(books.begin(), books.end(), name) != books.end()) {
        std::set<std::string> stems, extensions;
        bool distinct = true;
        for (const auto& book : books) {
            stems.insert(normalized(stem_of(book)));
            distinct = extensions.insert(file_extension(book)).second && distinct;
        }
        if (stems.size() == 1 && distinct) return true;
    }
    if (companions.size() != 1) return false;
    try {
        std::string relative = folder_relative.empty() ? companions[0] : folder_relative + "\\" + companions[0];
        VerifiedFile companion =
            verified_file(platform, from_utf8(file.root_path), file.volume, file.root_relative, relative);
        return companion_metadata(companion.path, books).names.count(name) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

Cover find_cover(const Platform& platform, const CoverFile& file, Box box) {
    if (!has_image_decoder()) return {std::nullopt, msg("couvertures_indisponibles_sans_imagerie")};
    VerifiedFile verified =
        verified_file(platform, from_utf8(file.root_path), file.volume, file.root_relative, file.relative);
    std::vector<std::string> parts = stored_components(file.relative);
    const std::string name = parts.back();
    parts.pop_back();
    const std::string folder_relative = join_stored(parts);

    Siblings listed;
    try {
        listed = siblings(platform, verified.path.parent_path());
    } catch (const std::exception&) {
        listed = {};
    }

    const std::string stem = fold(stem_of(name));
    struct Candidate {
        std::size_t rank;
        std::string folded;
        std::string name;
    };
    std::vector<Candidate> same_name;
    for (const auto& n : listed.names) {
        auto rank = image_rank(n);
        if (rank && fold(stem_of(n)) == stem && !is_named(n, "cover.jpg")) same_name.push_back({*rank, fold(n), n});
    }
    std::sort(same_name.begin(), same_name.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.rank, a.folded, a.name) < std::tie(b.rank, b.folded, b.name);
    });
    if (same_name.size() > COVER_ITEMS) same_name.resize(COVER_ITEMS);
    for (const auto& candidate : same_name)
        if (auto picture = sibling_picture(platform, file, folder_relative, candidate.name, box))
            return {std::move(picture), msg("image_de_meme_nom")};

    if (!is_book_extension(file.extension)) return {std::nullopt, msg("aucune_image_de_meme_nom_lisible")};

    if (file.extension == "epub")
        if (auto picture = epub_cover(verified.path, box)) return {std::move(picture), msg("couverture_integree_a_lepub")};

    if (listed.complete) {
        std::vector<std::string> generic;
        for (const auto& n : listed.names)
            if (is_named(n, "cover.jpg")) generic.push_back(n);
        if (generic.size() == 1 && associated(platform, file, folder_relative, name, listed.names))
            if (auto picture = sibling_picture(platform, file, folder_relative, generic[0], box))
                return {std::move(picture), msg("couverture_generique_associee")};
    }
    return {std::nullopt, msg("aucune_couverture_locale_lisible")};
}

}  // namespace

Siblings siblings(const Platform& platform, const fs::path& folder) {
    Siblings out;
    out.complete = true;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return {{}, false};
    std::size_t examined = 0;
    // The folder is walked entry by entry, so a huge folder costs no more than its first entries.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {std::move(out.names), false};
        if (examined == DIRECTORY_LIMIT) {
            out.complete = false;
            break;
        }
        ++examined;
        // Named as the catalogue stores names (characters that Windows reserves mapped), so that
        // they compare with the file's own name and go back to the disk through the volume.
        std::string name = stored_name(path_utf8(it->path().filename()));
        if (!image_rank(name) && !is_book_extension(file_extension(name)) && !is_named(name, "metadata.opf")) continue;
        try {
            FileStatus status = platform.status(it->path(), false);
            if (status.type == FileType::regular && !is_reparse(status)) out.names.push_back(std::move(name));
        } catch (const std::exception&) {
            out.complete = false;
        }
    }
    if (error) out.complete = false;
    return out;
}

Cover load_cover(const Platform& platform, const CoverFile& file, Box box) {
    try {
        return find_cover(platform, file, box);
    } catch (const SourceProblem& problem) {
        if (problem.state() == "offline") return {std::nullopt, msg("couverture_indisponible_hors_ligne")};
        return {std::nullopt, msg("couverture_indisponible_pour_ce_fichier")};
    } catch (const std::exception&) {
        return {std::nullopt, msg("couverture_indisponible_pour_ce_fichier")};
    }
}

Cover load_cover(const CoverFile& file, Box box) { return load_cover(system_platform(), file, box); }

}  // namespace ombrelis
