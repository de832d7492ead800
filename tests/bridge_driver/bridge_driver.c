/* A test driver for the USB-to-I2C bridge's Windows path, for Wine only: it
 * loads in Wine's winedevice.exe, a user process, and reaches the simulated
 * board over a TCP loopback socket, which no real kernel would allow. It is
 * built for the tests and installed nowhere but a test Wine prefix.
 *
 * A PnP function driver for a root-enumerated device: AddDevice attaches to
 * the PDO and registers the bridge's device interface on it, the start
 * request enables it. Every open of the interface connects to the board
 * server whose port is the REG_DWORD "BoardPort" of the service key, read at
 * each open so that a test can give each run a board of its own; each of the
 * five control codes goes to the board as one request, and a board that
 * refuses a call fails the DeviceIoControl. */

#include <ntddk.h>

#include "board_link.h"

/* {0967F52A-39CE-4594-9E4A-F35482D5D5AE} */
static const GUID kBridgeInterfaceClass = {0x0967F52A, 0x39CE, 0x4594, {0x9E, 0x4A, 0xF3, 0x54, 0x82, 0xD5, 0xD5, 0xAE}};

static const ULONG kBridgeControlCodes[] = {0x222C00, 0x222C08, 0x222C10, 0x222C18, 0x222C48};

typedef struct {
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceLink;
} BridgeExtension;

static WCHAR serviceKeyBuffer[256];
static UNICODE_STRING serviceKey = {0, sizeof serviceKeyBuffer, serviceKeyBuffer};

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS ReadBoardPort(USHORT *port) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &serviceKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE key;
    NTSTATUS status = ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes);
    if (!NT_SUCCESS(status)) return status;
    UNICODE_STRING name = RTL_CONSTANT_STRING(L"BoardPort");
    struct {
        KEY_VALUE_PARTIAL_INFORMATION header; /* its Data holds the first byte */
        UCHAR rest[sizeof(ULONG)];
    } value;
    ULONG length;
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
    ZwClose(key);
    if (!NT_SUCCESS(status)) return status;
    if (value.header.Type != REG_DWORD || value.header.DataLength != sizeof(ULONG)) return STATUS_OBJECT_TYPE_MISMATCH;
    ULONG number;
    RtlCopyMemory(&number, value.header.Data, sizeof number);
    if (number == 0 || number > 0xFFFF) return STATUS_INVALID_PARAMETER;
    *port = (USHORT)number;
    return STATUS_SUCCESS;
}

/* The open's board connection lives in its file object: FsContext holds the
 * socket and FsContext2 says whether it still stands. */
static NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    UNREFERENCED_PARAMETER(device);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    USHORT port;
    NTSTATUS status = ReadBoardPort(&port);
    if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
    uintptr_t link;
    if (!BoardConnect(port, &link)) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    file->FsContext = (PVOID)link;
    file->FsContext2 = (PVOID)1;
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    UNREFERENCED_PARAMETER(device);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file->FsContext2) BoardDisconnect((uintptr_t)file->FsContext);
    file->FsContext2 = NULL;
    return Complete(irp, STATUS_SUCCESS, 0);
}

static BOOLEAN IsBridgeControlCode(ULONG code) {
    for (ULONG i = 0; i < sizeof kBridgeControlCodes / sizeof kBridgeControlCodes[0]; ++i)
        if (kBridgeControlCodes[i] == code) return TRUE;
    return FALSE;
}

/* METHOD_BUFFERED: the input arrives in the system buffer, and the reply goes
 * back in the same buffer. */
static NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    UNREFERENCED_PARAMETER(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = stack->FileObject;
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    if (!IsBridgeControlCode(code)) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (!file->FsContext2) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);

    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    uint32_t returned;
    switch (BoardControl((uintptr_t)file->FsContext, code, buffer, stack->Parameters.DeviceIoControl.InputBufferLength,
                         buffer, stack->Parameters.DeviceIoControl.OutputBufferLength, &returned)) {
    case BOARD_COMPLETED:
        return Complete(irp, STATUS_SUCCESS, returned);
    case BOARD_FAILED:
        return Complete(irp, STATUS_IO_DEVICE_ERROR, 0);
    case BOARD_LINK_BROKEN:
        break;
    }
    /* Nothing after a broken exchange can be trusted: every later call fails. */
    BoardDisconnect((uintptr_t)file->FsContext);
    file->FsContext2 = NULL;
    return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
}

static NTSTATUS SignalLowerDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    UNREFERENCED_PARAMETER(device);
    UNREFERENCED_PARAMETER(irp);
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* The device below must have started before this one may. */
static NTSTATUS PassDownAndWait(BridgeExtension *extension, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalLowerDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(extension->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    return irp->IoStatus.Status;
}

static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    BridgeExtension *extension = device->DeviceExtension;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = PassDownAndWait(extension, irp);
        if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&extension->interfaceLink, TRUE);
        return Complete(irp, status, 0);
    }
    case IRP_MN_REMOVE_DEVICE: {
        IoSetDeviceInterfaceState(&extension->interfaceLink, FALSE);
        RtlFreeUnicodeString(&extension->interfaceLink);
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(extension->lower, irp);
        IoDetachDevice(extension->lower);
        IoDeleteDevice(device);
        return status;
    }
    default:
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(extension->lower, irp);
    }
}

static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(BridgeExtension), NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    BridgeExtension *extension = device->DeviceExtension;
    status = IoRegisterDeviceInterface(pdo, &kBridgeInterfaceClass, NULL, &extension->interfaceLink);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (extension->lower == NULL) {
        RtlFreeUnicodeString(&extension->interfaceLink);
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void Unload(PDRIVER_OBJECT driver) {
    UNREFERENCED_PARAMETER(driver);
    BoardLinkStop();
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    if (registryPath->Length > serviceKey.MaximumLength) return STATUS_NAME_TOO_LONG;
    RtlCopyUnicodeString(&serviceKey, registryPath);
    if (!BoardLinkStart()) return STATUS_UNSUCCESSFUL;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}
