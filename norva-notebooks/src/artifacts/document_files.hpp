// The `documents` methods over a document's files and images: documents.file (the document's
// PDF with its description, or null), documents.pageImages (the JPEG images of the document's
// pages, rendered from its staged file when the stored ones do not cover it) and
// documents.image (the artifact "{documentId}:{imageId}" with its MIME type, or null).
//
// Handlers of the documents family (family.hpp); they block their call-pool thread while a
// page render runs on the thumbnail job's worker thread.
#pragma once

#include <string>

#include "norva-dispatch/src/family.hpp"

namespace norva::notebooks {

std::string documents_file(dispatch::Call& call);
std::string documents_page_images(dispatch::Call& call);
std::string documents_image(dispatch::Call& call);

}  // namespace norva::notebooks
