#include "driver/run.h"

#include "bridge/register_bus.h"
#include "console/output.h"
#include "protocol/dsp_registers.h"

namespace tervane {

int RunTervane(int, const char* const*) {
    Out("Velmora I2C firmware update demo tool\n\n");
    const int opened = OpenRegisterBus(kDspSlaveAddress, kDspAddressWidth);
    if (opened != 0) {
        Err("\n\nERROR: Cannot open I2C interface. Error Number: %d\n", opened);
        return 1;
    }
    CloseRegisterBus();
    return 1;
}

}  // namespace tervane
