// One command over many disk images: the images found under the paths
// given, served by a few worker processes that each run one handler and
// change its disk from image to image, with the results written in the
// order of the images' paths (bytewise) whatever the number of workers.
#ifndef TARNEX_TOOL_COLLECTION_H
#define TARNEX_TOOL_COLLECTION_H

#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "image_source.h"

namespace tarnex {

// A file that holds images: an image, a compressed image, a member of an
// archive named on the command line (all one image each), or an archive.
struct ImageSource {
    std::string path;
    SourceKind kind = SourceKind::Image;
};

// Walks `paths` for images: folders recursively, links to files followed,
// links to folders not (those named on the command line are). Every path
// that cannot be walked (an unreadable folder, a dangling link, a name
// that is no image) goes to `problem` with why. Sorted by the images'
// paths; an archive's images come in place of it.
std::vector<ImageSource> FindImages(const std::vector<std::string> &paths,
                                    const std::function<void(const std::string &path, const std::string &why)> &problem);

// What one image gave.
struct ImageResult {
    std::string out; // for the command to write (or gather) in the parent
    std::string err; // for standard error
    bool failed = false;
};

// The work on one image, in a worker: `image` is its path (a member as
// archive//member). With `error` set the image could not be had, and the
// work only reports that; it may then run in the parent too, for an image
// whose worker failed.
using ImageWork = std::function<ImageResult(const std::string &image, const std::string &error)>;
// Called in the parent for every image, in order.
using ResultSink = std::function<void(const std::string &image, const ImageResult &result)>;

// The workers, the progress line and the bound on the time per image come
// from the invocation (-j, --quiet, --timeout). Returns kExitOk, kExitFailed
// when an image failed, or 128 + the signal that interrupted the run.
int RunCollection(const Invocation &in, const std::vector<ImageSource> &sources, const ImageWork &work,
                  const ResultSink &sink);

// Runs `run` with standard output and standard error going to memory, and
// returns what each received; `failed` when `run` returned non-zero.
ImageResult Captured(const std::function<int()> &run);

// The processors this program may run on.
unsigned Processors();

} // namespace tarnex

#endif
