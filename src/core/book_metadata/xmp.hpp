#pragma once
// The Dublin Core title and creators of an XMP packet. Internal to book metadata; kept apart from
// the PDF reader so that it can be exercised on its own.
#include "core/book_metadata/book_metadata.hpp"

namespace ombrelis {

// Fills what `pair` lacks from the packet: the title from its title alternative for "x-default",
// else its first one; the author from its creators, each cleaned, empty ones dropped, joined.
void fill_from_xmp(const XmlDocument& packet, BookPair& pair);

}  // namespace ombrelis
