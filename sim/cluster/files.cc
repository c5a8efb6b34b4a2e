// Directory listing of a volume's file system.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Answers directory listings from the nested "files" arrays of the model's volumes. directoryAt
// walks the requested path down to one array, the handler turns its entries into rows and adds the
// two constants below, and answerGetIter sorts, filters and pages them. Rows point at the JSON
// objects instead of copying them, so the model must stay unchanged while a call is answered.
const json kSelf = {{"name", "."}, {"file-type", "directory"}};
const json kParent = {{"name", ".."}, {"file-type", "directory"}};

void renderFile(const Row &r, pugi::xml_node rec) {
    const json &f = *r.obj;
    std::string type = str(f, "file-type", "file");
    addText(rec, "name", str(f, "name"));
    addText(rec, "file-type", type);
    addBool(rec, "is-junction", flag(f, "is-junction"));
    // A value in the model wins; without one, only a directory with no entries counts as empty,
    // and a plain file does not.
    addBool(rec, "is-empty", has(f, "is-empty") ? flag(f, "is-empty") : type == "directory" && arr(f, "files").empty());
    renderObject(rec, f, {}, {"name", "file-type", "is-junction", "is-empty", "files"});
}

// The entries of the directory a path "/vol/<volume>[/dir...]" names.
const json &directoryAt(const json &model, const std::string &path) {
    auto volName = volumeOfPath(path);
    if (!volName) fail(kErrInvalidInput, "Invalid path \"" + path + "\"");
    const json *vol = findBy(model, "volumes", "name", *volName);
    if (!vol) fail(kErrNotFound, "Volume \"" + *volName + "\" does not exist");
    if (str(*vol, "state", "online") != "online") fail(kErrDirOffline, "Volume \"" + *volName + "\" is not online");
    const json *dir = &arr(*vol, "files");
    // The 5 is the length of "/vol/". For "/vol/v1/a/b" pos starts at 7, the slash before "a"; the
    // first round finds the next slash at 9, takes "a" and moves pos there.
    std::size_t pos = 5 + volName->size();
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos + 1);
        std::string part = path.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        pos = end == std::string::npos ? path.size() : end;
        // Doubled and trailing slashes give an empty part, so "/vol/v1/" names the volume's root.
        if (part.empty()) continue;
        const json *next = nullptr;
        for (const json &f : *dir)
            if (str(f, "name") == part && str(f, "file-type", "file") == "directory") next = &arr(f, "files");
        if (!next) fail(kErrNotFound, "No directory \"" + path + "\"");
        dir = next;
    }
    return *dir;
}

}  // namespace

void addFileHandlers(HandlerTable &t) {
    t["file-list-directory-iter"] = [](Call &c) {
        const json &dir = directoryAt(c.model, need(c.api, "path"));
        Listing l{"file-info", {"name"}, {}, renderFile};
        l.addAll(dir, "name");
        l.add(".", &kSelf);
        l.add("..", &kParent);
        // The finished Listing is passed, not a builder: built listings are remembered by API name
        // alone, and two paths would then share one.
        answerGetIter(c, std::move(l));
    };
}

}  // namespace vrexsim::cluster
