// Without a PDF reader, PDF files keep the embedded values stored earlier and get no new ones.
#include "core/book_metadata/book_metadata.hpp"

namespace ombrelis {

#ifndef OMBRELIS_HAVE_PDF
std::optional<BookPair> pdf_metadata(const std::filesystem::path&, const BookOpener&) { return std::nullopt; }
#endif

}  // namespace ombrelis
