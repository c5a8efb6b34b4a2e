// Creating and resizing flexible volumes, and growing the volume of a LUN,
// with the cache brought in step after each change the system accepted.
#include <memory>

#include "apiclient/kestro_elem.h"
#include "invoke/cursor_step.h"
#include "provisioning/volume_size.h"
#include "wbemuldari/cache_update.h"
#include "wbemuldari/element.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/luns.h"
#include "wbemuldari/provisioning.h"

namespace {

using TreePtr = std::unique_ptr<Element, kestro::ElemDeleter>;
using TextPtr = std::unique_ptr<char, decltype(&wsifree)>;

// Lets a unique_ptr release a connection through destroyServerInfo, so the many early returns in
// createFlexibleVolume need no cleanup of their own.
struct ServerFree {
    void operator()(ServerInfo *s) const { destroyServerInfo(s); }
};

// Automatic growth lets a volume that fills up grow by itself.
void setVolumeAutogrow(ServerInfo *server, const char *volume, ULDARStatus *status) {
    // Works on a volume that already exists, so createFlexibleVolume calls it only after the
    // system has accepted the creation. Each step that fails writes its reason to status and ends
    // the function.
    TreePtr request(createElement("volume-autosize-set"));
    if (!request) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService Failed to create 'volume-autosize-set' api");
        return;
    }
    if (!addStringElement(request.get(), "volume", volume)) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService Failed to add 'volume' parameter");
        return;
    }
    if (!addBoolElement(request.get(), "is-enabled", 1)) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService Failed to add 'is-enabled' parameter");
        return;
    }
    TreePtr reply(invokeServerElement(server, request.get()));
    if (checkResultStatus(reply.get()) != 1) {
        // The text belongs to this function and goes back through wsifree. Without a text there is
        // nothing to report from the reply, so the failure is recorded as a memory error instead.
        TextPtr text(getErrorWithIP(reply.get(), server), wsifree);
        if (text)
            setULDARStatus(status, 0, text.get());
        else
            setULDARStatusMemory(status);
    }
}

}  // namespace

extern "C" {

// Builds the whole request before sending anything, so a failure up to that point leaves the
// system unchanged. A size of 0 is not refused here: it is sent as "1", because the size text is
// rounded up.
WBEMULDARI_API void createFlexibleVolume(Filer *filer, const char *name, uint64_t size, const char *aggregate,
                                         const char *spaceReserve, ULDARStatus *status) {
    if (!filer || !name || !aggregate || !spaceReserve) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService Invalid parameters");
        return;
    }
    // The request goes over a connection opened here from the filer's host, login and port, not
    // over filer->serverInfo as in changeFlexibleVolumeSize. It lives until this function returns.
    std::unique_ptr<ServerInfo, ServerFree> server(createServerInfo(
        filer->hostName, filer->userName, filer->password, filer->deviceType, filer->comType, filer->port));
    if (!server) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService Failed to create Server connection");
        return;
    }
    TreePtr request(createElement("volume-create"));
    if (!request) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService volume-create api creation failed");
        return;
    }
    if (!addStringElement(request.get(), "containing-aggr-name", aggregate)) {
        setULDARStatus(status, 0, "ULDAR_StorageConfigurationService Failed to add 'containing-aggregate' parameter");
        return;
    }
    // The text names slightly more than size. 200 GiB becomes "201g"; exactly 100 GiB is not above
    // the limit of 100 for "g", so it drops a unit and becomes "102401m". On NULL the formatter
    // has already set status, hence the bare return.
    TextPtr sizeText(getFlexibleVolumeSizeString(size, status), wsifree);
    if (!sizeText) return;
    if (!addStringElement(request.get(), "size", sizeText.get())) {
        setULDARStatus(status, 0,
                       "ULDAR_StorageConfigurationService Failed to add 'size' parameter to flexible volume creation");
        return;
    }
    if (!addStringElement(request.get(), "volume", name)) {
        setULDARStatus(status, 0,
                       "ULDAR_StorageConfigurationService Failed to add 'ElementName' (volume) parameter to flexible "
                       "volume creation");
        return;
    }
    if (!addStringElement(request.get(), "space-reserve", spaceReserve)) {
        setULDARStatus(status, 0,
                       "ULDAR_StorageConfigurationService Failed to add 'space-reserve' parameter to flexible volume "
                       "creation");
        return;
    }
    TreePtr reply(wsi::invokeChange(server.get(), request.get()));
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), server.get());
        return;
    }
    // The volume exists now; what follows only tidies up and must not undo that.
    ULDARStatus own{1, nullptr};
    FilerCache_addVolume(filer, name, &own);
    // Both follow-up steps share this status, so it is cleared between them to keep a cache
    // failure from reaching the autogrow step. The caller's status is passed to neither and
    // reports on the creation alone.
    clearULDARStatus(&own);
    setVolumeAutogrow(server.get(), name, &own);
    clearULDARStatus(&own);
}

// The size is the new total, not an increment. Only the name is read from the volume record, and
// its size fields are left as they were, so a caller that goes on using the record still sees the
// old figures.
WBEMULDARI_API void changeFlexibleVolumeSize(int, VolumeInfo *volume, Filer *filer, uint64_t size,
                                             ULDARStatus *status) {
    if (!volume || !volume->name || !filer) {
        setULDARStatus(status, 0, "VolumeInfo: Invalid parameters");
        return;
    }
    TreePtr request(createElement("volume-size"));
    if (!request) {
        setULDARStatus(status, 0, "VolumeInfo: Failed to create 'volume-size' API.");
        return;
    }
    TextPtr sizeText(getFlexibleVolumeSizeString(size, status), wsifree);
    if (!sizeText) return;
    if (!addStringElement(request.get(), "new-size", sizeText.get())) {
        setULDARStatus(status, 0, "VolumeInfo: Failed to add 'size' parameter to flexible volume size modification API.");
        return;
    }
    if (!addStringElement(request.get(), "volume", volume->name)) {
        setULDARStatus(status, 0,
                       "VolumeInfo: Failed to add 'volume' parameter to flexible volume size modification API.");
        return;
    }
    TreePtr reply(invokeServerElement(filer->serverInfo, request.get()));
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), filer->serverInfo);
        return;
    }
    ULDARStatus own{1, nullptr};
    // The system has already resized the volume, so a cache failure is dropped rather than
    // reported as a failed resize.
    FilerCache_modifyVolume(filer, volume->name, &own);
    clearULDARStatus(&own);
}

// Enlarges only the volume; the LUN itself is not resized here. GROW_LUN_DONE is also returned
// after most failures, so a caller must look at status to learn whether the growth worked.
WBEMULDARI_API int growLUNFlexibleVolume(int ignored, Filer *filer, const char *lunPath, int growthKind,
                                         uint64_t newSize, ULDARStatus *status) {
    if (!filer || !lunPath) {
        setULDARStatus(status, 0, "VolumeInfo:: Invalid parameters");
        return GROW_LUN_DONE;
    }
    LunFilter filter{};
    filter.path = lunPath;
    std::unique_ptr<LunInfo, decltype(&freeLun)> lun(findLunInfo(status, filer, &filter), freeLun);
    // Status is tested before the pointer so that a failed lookup keeps its own error and is not
    // reported as a missing LUN.
    if (checkStatus(status)) return GROW_LUN_DONE;
    if (!lun) {
        setULDARStatus(status, 0, "VolumeInfo:: Lun does not exist");
        return GROW_LUN_NOT_CACHED;
    }
    TextPtr volumeName(getVolumeNameFromLUNPath(lunPath, status), wsifree);
    if (!volumeName) return GROW_LUN_DONE;
    std::unique_ptr<VolumeInfo, decltype(&freeVolume)> volume(
        findVolume(filer, nullptr, volumeName.get(), VOLUME_TYPE_ANY, status), freeVolume);
    if (checkStatus(status)) return GROW_LUN_DONE;
    if (!volume) {
        setULDARStatus(status, 0, "VolumeInfo:: Volume does not exist");
        return GROW_LUN_DONE;
    }
    // Doubling ignores newSize and stops at UINT64_MAX, since a wrapped product would look like a
    // smaller LUN and suppress the growth. Any other kind takes newSize as the LUN's full target
    // size.
    uint64_t target = growthKind == GROW_LUN_DOUBLE ? (lun->size > UINT64_MAX / 2 ? UINT64_MAX : 2 * lun->size)
                                                    : newSize;
    // For a LUN of 1010 bytes doubled to 2020, the growth with 6% is 1070 and the need 2140 + 214
    // = 2354. With 1000 bytes available, 900 count as usable, so a volume of 5000 must become 5000
    // + 1454 = 6454. With 3000 available, 2700 cover the need and the result is 0.
    uint64_t needed = grownVolumeSize(lun->size, target, volume->sizeAvailable, volume->sizeTotal);
    // Zero leaves the volume alone, which also covers a target at or below the LUN's present size.
    // A refused resize shows only in status.
    if (needed) changeFlexibleVolumeSize(ignored, volume.get(), filer, needed, status);
    return GROW_LUN_DONE;
}

}  // extern "C"
