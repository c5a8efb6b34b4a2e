// The APIs a cluster-mode storage system answers.
#include "vrexsim/handlers.h"

namespace vrexsim {

const HandlerTable &clusterHandlers() {
    static const HandlerTable table;
    return table;
}

}  // namespace vrexsim
