// Small helpers of the disk, igroup, LUN, port and pool tests on top of the
// shared inventory fixture: models written inline, and list positions.
#pragma once

#include "tests/inventory/inventory_fixture.h"
#include "tests/inventory/list_view.h"

namespace testing_support {

using inventory_test::SimSystem;
using inventory_test::Status;

// A model of the given family from the test's own records.
inline nlohmann::json family(nlohmann::json model, bool cluster) {
    model["family"] = cluster ? "cluster-mode" : "7-mode";
    return model;
}

// A simulated system of that family serving model.
inline std::unique_ptr<SimSystem> simulated(nlohmann::json model, bool cluster = false,
                                            vrexsim::HandlerTable overrides = {}) {
    return std::make_unique<SimSystem>(family(std::move(model), cluster), cluster,
                                       std::move(overrides));
}

template <typename T, void (*Free)(T *)>
using ListOf = inventory_test::RecordList<T, Free>;

// The i-th element of a list (from 0), or NULL.
template <typename T>
T *nth(const WSIList *list, int i) {
    WSIList *p = WSIList_getFirst(list);
    while (p && i--) p = WSIList_getNext(p);
    return p ? static_cast<T *>(WSIList_getElement(p)) : nullptr;
}


}  // namespace testing_support
