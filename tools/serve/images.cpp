/*
 * Turns the files and folders given to the server into a list of disk images and resolves an id
 * against that list. Add checks and records the given paths, and Scan goes through them again at
 * each lookup, with Walk descending into folders, so files that come or go between requests are
 * noticed without any cached state. Find and PlaceNew compare an id with what the scan found
 * before it is used as part of a path.
 */
#include "images.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_file.h"

namespace tarnex {

namespace {

// Bounds on a folder tree, against a tree too large to scan for every
// request.
constexpr int kMaxDepth = 16;
// One scan shares this allowance among all its roots, and every entry read counts, hidden ones
// too.
constexpr size_t kMaxEntries = 100000;

// Case is ignored, so "GAME.D64" passes; a bare ".d64" does not, as something must stand before
// the ending.
bool EndsWithD64(const std::string &name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".d64") == 0;
}

// The names in a folder, sorted; hidden ones (the tool's temporary files
// among them) left out.
std::vector<std::string> Names(const std::string &folder, size_t *budget)
{
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    // A folder that cannot be opened counts as empty, so the rest of the scan goes on.
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        if (*budget == 0)
            break;
        (*budget)--;
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The path below the root doubles as the id: for root "/disks", below "a" and name "b.d64" the id
// is "a/b.d64". The root is walked at depth 0, and a folder met at depth 16 is neither listed nor
// entered.
void Walk(const std::string &root, const std::string &below, int depth, size_t *budget,
          std::vector<ServedImage> *images, std::vector<std::pair<std::string, size_t>> *folders, size_t rootIndex)
{
    for (const std::string &name : Names(below.empty() ? root : root + "/" + below, budget)) {
        std::string id = below.empty() ? name : below + "/" + name;
        struct stat st;
        // Symbolic links are not followed: they could lead out of the folder.
        if (lstat((root + "/" + id).c_str(), &st) != 0)
            continue;
        // Only the verdict matters here: a file of the wrong size is left out without a message.
        std::string unused;
        if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
            // Recorded even if it holds no image, as PlaceNew may put one there.
            folders->emplace_back(id, rootIndex);
            Walk(root, id, depth + 1, budget, images, folders, rootIndex);
        } else if (S_ISREG(st.st_mode) && EndsWithD64(name) && CheckImageSize(st, &unused)) {
            images->push_back({id, root, id});
        }
    }
}

} // namespace

bool Catalogue::Add(const std::string &path, std::string *error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        *error = path + ": neither an image file nor a folder";
        return false;
    }
    // CheckImageSize leaves its reason in the error, which then gets the path in front.
    if (S_ISREG(st.st_mode) && !CheckImageSize(st, error)) {
        *error = path + ": " + *error;
        return false;
    }
    // Without this, "disks/a.d64/" would give an empty name in Scan. The size test keeps "/"
    // itself.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    roots_.push_back({trimmed, S_ISDIR(st.st_mode)});
    return true;
}

void Catalogue::Scan(std::vector<ServedImage> *images, std::vector<std::pair<std::string, size_t>> *folders) const
{
    size_t budget = kMaxEntries;
    std::vector<ServedImage> found;
    for (size_t i = 0; i < roots_.size(); i++) {
        const Root &r = roots_[i];
        if (r.folder) {
            // The empty name stands for the root itself; PlaceNew gets the same from an id without
            // a slash.
            folders->emplace_back("", i);
            Walk(r.path, "", 0, &budget, &found, folders, i);
            continue;
        }
        size_t slash = r.path.rfind('/');
        // "a.d64" gives ".", "/a.d64" gives "/", and "/x/a.d64" gives "/x".
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : r.path.substr(0, slash);
        std::string name = slash == std::string::npos ? r.path : r.path.substr(slash + 1);
        found.push_back({name, folder, name});
    }
    // Roots are scanned in the order given, so the earlier root wins a shared id.
    std::set<std::string> ids;
    for (ServedImage &image : found)
        if (ids.insert(image.id).second)
            images->push_back(std::move(image));
}

std::vector<ServedImage> Catalogue::Images() const
{
    std::vector<ServedImage> images;
    std::vector<std::pair<std::string, size_t>> folders;
    Scan(&images, &folders);
    return images;
}

bool Catalogue::Find(const std::string &id, ServedImage *image) const
{
    for (ServedImage &i : Images())
        if (i.id == id) {
            *image = std::move(i);
            return true;
        }
    return false;
}

bool Catalogue::PlaceNew(const std::string &id, ServedImage *image, std::string *error) const
{
    size_t slash = id.rfind('/');
    std::string folder = slash == std::string::npos ? "" : id.substr(0, slash);
    std::string name = slash == std::string::npos ? id : id.substr(slash + 1);
    bool plain = !name.empty() && name[0] != '.' && name.size() <= 255;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and being
    // refused.
    for (char c : name)
        plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (!plain || !EndsWithD64(name)) {
        *error = "\"" + name + "\": a new image needs a file name ending in .d64";
        return false;
    }
    std::vector<ServedImage> images;
    std::vector<std::pair<std::string, size_t>> folders;
    Scan(&images, &folders);
    // The folder part must equal a scanned one as text, so one with ".." in it cannot match: Names
    // leaves out names that start with a dot.
    for (const auto &[below, root] : folders)
        if (below == folder) {
            *image = {id, roots_[root].path, id};
            return true;
        }
    *error = "\"" + (folder.empty() ? id : folder) + "\": no folder of that name is served";
    return false;
}

} // namespace tarnex
