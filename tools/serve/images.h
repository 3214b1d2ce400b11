// The images a server serves: the files it was given, and the images found
// in the folders it was given. Only these are ever opened; a request names
// one by its id and never by a host path.
#ifndef TARNEX_SERVE_IMAGES_H
#define TARNEX_SERVE_IMAGES_H

#include <string>
#include <vector>

namespace tarnex {

struct ServedImage {
    std::string id;       // its path below the folder it was found in; a file given: its own name
    std::string folder;   // where the tool runs for it
    std::string relative; // the image from there, as the tool's messages name it: the id
};

class Catalogue {
public:
    // False, with why, when a path given is neither an image file nor a folder.
    bool Add(const std::string &path, std::string *error);

    // The images there are now, in the order found (by name within a
    // folder). An id found twice is the first one's.
    std::vector<ServedImage> Images() const;
    bool Find(const std::string &id, ServedImage *image) const;
    // Where a new image of the id would go: its folder part a served folder
    // or one below it, its name a plain file name ending in ".d64". False,
    // with why, otherwise.
    bool PlaceNew(const std::string &id, ServedImage *image, std::string *error) const;

private:
    struct Root {
        std::string path;
        bool folder;
    };
    void Scan(std::vector<ServedImage> *images, std::vector<std::pair<std::string, size_t>> *folders) const;
    std::vector<Root> roots_;
};

} // namespace tarnex

#endif
