// The page and the JSON API under /api/: what each route reads or changes,
// through runs of the command line tool (worker.h).
#ifndef TARNEX_SERVE_API_H
#define TARNEX_SERVE_API_H

#include <string>

#include "http.h"
#include "images.h"

namespace tarnex {

struct ApiOptions {
    bool readOnly = false;
    std::string wait;    // the tool's --wait for another program's image lock
    std::string scratch; // a private folder for copies of images being read
    std::string pageDir; // the page's files
};

// False, with why, when the page's files cannot be read.
bool StartApi(const Catalogue &catalogue, const ApiOptions &options, Handler *handler, std::string *error);

} // namespace tarnex

#endif
