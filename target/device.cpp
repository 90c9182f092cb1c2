// Device identification: TAP reset, fuse test, JTAG identity, identifier at 0x0FF0 and the
// device table.
#include "target/steps.h"

// deviceId, flag 1, flag 2, flag 3, singlePassErase, psaHaltedStart, flag 6, flag 7.
const DeviceRecord DeviceTable[DEVICE_TABLE_SIZE] = {
    {0xF149, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF169, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF16C, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF112, 1, 0, 1, 0, 0, 1, 0}, //
    {0x1132, 1, 0, 1, 0, 0, 1, 0}, //
    {0xF123, 1, 0, 0, 0, 0, 1, 0}, //
    {0x1232, 1, 0, 1, 0, 0, 1, 0}, //
    {0xF201, 1, 0, 1, 1, 0, 1, 1}, //
    {0xF213, 1, 0, 1, 1, 0, 1, 0}, //
    {0xF227, 1, 0, 1, 1, 1, 1, 1}, //
    {0xF413, 0, 0, 0, 0, 0, 1, 0}, //
    {0xF427, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF437, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF439, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF449, 0, 0, 1, 0, 0, 1, 0}, //
    {0xF46F, 0, 1, 1, 1, 1, 1, 0}, //
    {0xFFFF, 0, 0, 1, 0, 0, 1, 0}, // both identification bytes read 0xFF
};

uint32_t currentDevice = 0;

namespace {

ConnectReport gConnect = {CONNECT_OK, 0, 0};

uint16_t ConnectFailed(ConnectFault fault) {
    gConnect.fault = fault;
    return 0;
}

// A TDO line nobody drives reads all ones (pull-up); a shorted one all zeros.
bool NoAnswer(uint8_t identity) {
    return identity == 0xFF || identity == 0x00;
}

// The row named by currentDevice, or null when the last lookup found none.
const DeviceRecord* CurrentRow() {
    return currentDevice < DEVICE_TABLE_SIZE ? &DeviceTable[currentDevice] : nullptr;
}

// The CTL_SAMPLE instruction is loaded; the control-signal register shows 0x0200 once the
// device has come under JTAG control after the control word 0x2401.
bool WaitJtagReady() {
    for (int i = 0; i < JTAG_READY_TRIES; ++i) {
        if (JtagDrExchange16(0x0000) & CTL_JTAG_READY) {
            return true;
        }
    }
    return false;
}

// The byte at 0x0FF0 is the identifier's high byte, the one at 0x0FF1 its low byte.
uint16_t ReadIdentifier() {
    const uint16_t word = TargetRead(16, DEVICE_ID_ADDR);
    return static_cast<uint16_t>((word << 8) | (word >> 8));
}

} // namespace

uint16_t TargetConnect() {
    gConnect = ConnectReport{CONNECT_OK, 0, 0};
    JtagTapReset();
    if (FuseCheck()) {
        return ConnectFailed(CONNECT_FUSE_BLOWN); // locked: nothing more is sent to it
    }
    WriteControl(CTL_RUN);
    gConnect.identity = static_cast<uint8_t>(JtagIrLoadCapture(JI_CTL_SAMPLE));
    if (gConnect.identity != JTAG_IDENTITY) {
        return ConnectFailed(NoAnswer(gConnect.identity) ? CONNECT_NO_ANSWER
                                                         : CONNECT_WRONG_IDENTITY);
    }
    if (!WaitJtagReady()) {
        return ConnectFailed(CONNECT_NOT_UNDER_JTAG);
    }
    // A CPU that never reaches its fetch state cannot be held for a memory access, so what
    // the read gives is not the identifier.
    const uint32_t misses = TargetSyncFetchMisses();
    gConnect.identifier = ReadIdentifier();
    if (!DeviceLookup(gConnect.identifier)) {
        return ConnectFailed(TargetSyncFetchMisses() != misses ? CONNECT_NO_FETCH
                                                               : CONNECT_UNKNOWN_DEVICE);
    }
    if (!TargetPorCheck()) {
        return ConnectFailed(TargetSyncFetchMisses() != misses ? CONNECT_NO_FETCH
                                                               : CONNECT_LOST_AT_RESET);
    }
    return 1;
}

uint8_t TargetProbe() {
    JtagIdle(); // a board just put in has its TAP in Test-Logic-Reset
    return static_cast<uint8_t>(JtagIrLoadCapture(JI_BYPASS));
}

const ConnectReport& TargetConnectReport() {
    return gConnect;
}

// A device whose JTAG access fuse has been blown answers the pattern 0xAAAA with 0x5555.
uint16_t FuseCheck() {
    for (int i = 0; i < FUSE_TRIES; ++i) {
        JtagIrLoad(JI_CTL_SAMPLE);
        if (JtagDrExchange16(FUSE_PATTERN) == FUSE_BLOWN_ANSWER) {
            return 1;
        }
    }
    return 0;
}

bool DeviceLookup(uint16_t identifier) {
    for (currentDevice = 0; currentDevice < DEVICE_TABLE_SIZE; ++currentDevice) {
        if (DeviceTable[currentDevice].deviceId == static_cast<uint32_t>(identifier)) {
            return true;
        }
    }
    return false;
}

uint8_t DeviceFlag1() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->flag1 : 0;
}
uint8_t DeviceFlag2() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->flag2 : 0;
}
uint8_t DeviceFlag3() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->flag3 : 0;
}
uint8_t DeviceSinglePassErase() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->singlePassErase : 0;
}
uint8_t DevicePsaHaltedStart() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->psaHaltedStart : 0;
}
uint8_t DeviceFlag6() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->flag6 : 0;
}
uint8_t DeviceFlag7() {
    const DeviceRecord* row = CurrentRow();
    return row != nullptr ? row->flag7 : 0;
}

uint8_t DeviceProtectedSegmentA() {
    const PartRecord* part = CurrentPart();
    return part != nullptr ? part->segmentALocked : 0;
}
