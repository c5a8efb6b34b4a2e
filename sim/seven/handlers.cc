// The APIs a 7-Mode storage system answers.
#include "vrexsim/handlers.h"

namespace vrexsim {

const HandlerTable &sevenModeHandlers() {
    static const HandlerTable table;
    return table;
}

}  // namespace vrexsim
