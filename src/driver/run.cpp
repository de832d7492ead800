#include "driver/run.h"

#include "bridge/register_bus.h"
#include "console/output.h"
#include "driver/command_line.h"
#include "protocol/dsp_registers.h"

namespace tervane {

int RunTervane(int argc, const char* const* argv) {
    RunOptions options;
    const int status = ParseCommandLine(argc, argv, &options);
    if (status >= 0) return status;
    const int opened = OpenRegisterBus(kDspSlaveAddress, kDspAddressWidth);
    if (opened != 0) {
        Err("\n\nERROR: Cannot open I2C interface. Error Number: %d\n", opened);
        return 1;
    }
    CloseRegisterBus();
    return 1;
}

}  // namespace tervane
