// Scoped ownership of a WSIList for the library's C++ code: the list, and its
// elements through the given free function, go when the handle does.
#pragma once

#include <memory>

#include "wbemuldari/list.h"

namespace wsi {

struct ListDeleter {
    WSIListFreeFunc freeElement = nullptr;
    void operator()(WSIList *list) const { WSIList_free(list, freeElement); }
};

using ListPtr = std::unique_ptr<WSIList, ListDeleter>;

// A new empty list (a null handle when memory runs out).
inline ListPtr makeList(WSIListFreeFunc freeElement = nullptr) {
    return ListPtr(WSIList_new(), ListDeleter{freeElement});
}

}  // namespace wsi
