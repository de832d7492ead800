/* SPDX-License-Identifier: Apache-2.0 */
/* A test driver for the USB-to-I2C bridge's Windows path, for Wine only: it
 * loads in Wine's winedevice.exe, a user process, and reaches the simulated
 * board over a TCP loopback socket, which no real kernel would allow. It is
 * built for the tests and installed nowhere but a test Wine prefix.
 *
 * A PnP function driver for root-enumerated devices, any number of them:
 * AddDevice attaches to each PDO and registers the bridge's device interface
 * on it, the start request enables it. Every open of an interface connects to
 * the board server whose port is the REG_DWORD "BoardPort" in that device's
 * "Device Parameters" key, read at each open so that a test can give each run
 * a board of its own; no socket call waits longer than that key's optional
 * "BoardTimeoutMs" (10 s when absent); each of the five control codes goes to the board as one
 * request, and a board that refuses a call fails the DeviceIoControl.
 *
 * Wine hands every request of every device to one thread, so a dispatch
 * routine that waited on its socket would hold up all the other devices. Each
 * device therefore has a worker thread: the dispatch routines queue the open,
 * close and control requests, pending, and the worker talks to the board and
 * completes them in the order they came. */

#include <ntddk.h>

#include "board_link.h"

/* Exported by ntoskrnl.exe, though MinGW's kernel headers leave it out. */
NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

/* {0967F52A-39CE-4594-9E4A-F35482D5D5AE} */
static const GUID kBridgeInterfaceClass = {0x0967F52A, 0x39CE, 0x4594, {0x9E, 0x4A, 0xF3, 0x54, 0x82, 0xD5, 0xD5, 0xAE}};

static const ULONG kBridgeControlCodes[] = {0x222C00, 0x222C08, 0x222C10, 0x222C18, 0x222C48};

typedef struct {
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceLink;
    /* The requests waiting for the worker, linked through
     * Tail.Overlay.ListEntry; stopping refuses new ones. */
    KSPIN_LOCK queueLock;
    LIST_ENTRY queue;
    BOOLEAN stopping;
    KEVENT queued;
    HANDLE worker;
} BridgeExtension;

static void Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

static NTSTATUS ReadDword(HANDLE key, PCWSTR valueName, ULONG *number) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    struct {
        KEY_VALUE_PARTIAL_INFORMATION header; /* its Data holds the first byte */
        UCHAR rest[sizeof(ULONG)];
    } value;
    ULONG length;
    const NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
    if (!NT_SUCCESS(status)) return status;
    if (value.header.Type != REG_DWORD || value.header.DataLength != sizeof(ULONG)) return STATUS_OBJECT_TYPE_MISMATCH;
    RtlCopyMemory(number, value.header.Data, sizeof *number);
    return STATUS_SUCCESS;
}

/* The device's own parameters: "BoardPort", the board server's port, and
 * optionally "BoardTimeoutMs", how long a socket call may wait. */
static NTSTATUS ReadBoardParameters(PDEVICE_OBJECT pdo, USHORT *port, ULONG *timeoutMs) {
    HANDLE key;
    NTSTATUS status = IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_QUERY_VALUE, &key);
    /* Wine may hand back a Win32 error code here, which NT_SUCCESS would take for success. */
    if (status != STATUS_SUCCESS) return NT_SUCCESS(status) ? STATUS_OBJECT_NAME_NOT_FOUND : status;
    ULONG number;
    status = ReadDword(key, L"BoardPort", &number);
    if (NT_SUCCESS(status) && (number == 0 || number > 0xFFFF)) status = STATUS_INVALID_PARAMETER;
    *port = (USHORT)number;
    if (NT_SUCCESS(status)) {
        if (!NT_SUCCESS(ReadDword(key, L"BoardTimeoutMs", timeoutMs)) || *timeoutMs == 0)
            *timeoutMs = BOARD_LINK_DEFAULT_TIMEOUT_MS;
    }
    ZwClose(key);
    return status;
}

/* An open's board connection, the driver's own. Wine may free a FILE_OBJECT
 * as soon as its handle is gone, before the close request it sent has been
 * served, so the worker never touches one: the dispatch routines, which run
 * while it is alive, hand the open to the worker in the request's
 * DriverContext[0], and the close frees it. The open lives from the create's
 * dispatch (FsContext points to it) to the close; a create that fails gets
 * no close, and leaves its few bytes behind. */
typedef struct {
    uintptr_t link;  /* 0 until the create has connected */
    BOOLEAN usable;  /* false after a broken exchange: every later call fails */
} BoardOpen;

/* "Terv" as the pool tag's four bytes read in memory order. */
#define BOARD_OPEN_TAG 0x76726554u

static BoardOpen *OpenOf(PIRP irp) { return irp->Tail.Overlay.DriverContext[0]; }

static void ServeCreate(BridgeExtension *extension, PIRP irp) {
    BoardOpen *open = OpenOf(irp);
    USHORT port;
    ULONG timeoutMs;
    NTSTATUS status = open ? ReadBoardParameters(extension->pdo, &port, &timeoutMs) : STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status) && !BoardConnect(port, timeoutMs, &open->link)) status = STATUS_DEVICE_NOT_CONNECTED;
    if (NT_SUCCESS(status)) open->usable = TRUE;
    Complete(irp, status, 0);
}

static void ServeClose(PIRP irp) {
    BoardOpen *open = OpenOf(irp);
    if (open) {
        if (open->link) BoardDisconnect(open->link);
        ExFreePoolWithTag(open, BOARD_OPEN_TAG);
    }
    Complete(irp, STATUS_SUCCESS, 0);
}

/* METHOD_BUFFERED: the input arrives in the system buffer, and the reply goes
 * back in the same buffer. */
static void ServeControl(PIRP irp, PIO_STACK_LOCATION stack) {
    BoardOpen *open = OpenOf(irp);
    if (!open || !open->usable) {
        Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
        return;
    }
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    uint32_t returned;
    switch (BoardControl(open->link, stack->Parameters.DeviceIoControl.IoControlCode, buffer,
                         stack->Parameters.DeviceIoControl.InputBufferLength, buffer,
                         stack->Parameters.DeviceIoControl.OutputBufferLength, &returned)) {
    case BOARD_COMPLETED:
        Complete(irp, STATUS_SUCCESS, returned);
        return;
    case BOARD_FAILED:
        Complete(irp, STATUS_IO_DEVICE_ERROR, 0);
        return;
    case BOARD_LINK_BROKEN:
        break;
    }
    /* Nothing after a broken exchange can be trusted: every later call fails.
     * The socket itself stays open until the close, which may shut it down
     * from the dispatch thread. */
    BoardShutdown(open->link);
    open->usable = FALSE;
    Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
}

static void Serve(BridgeExtension *extension, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        ServeCreate(extension, irp);
        break;
    case IRP_MJ_CLOSE:
        ServeClose(irp);
        break;
    default:
        ServeControl(irp, stack);
        break;
    }
}

/* The next queued request, or NULL; *stopping says whether the device is going away. */
static PIRP Dequeue(BridgeExtension *extension, BOOLEAN *stopping) {
    KIRQL irql;
    PIRP irp = NULL;
    KeAcquireSpinLock(&extension->queueLock, &irql);
    if (!IsListEmpty(&extension->queue))
        irp = CONTAINING_RECORD(RemoveHeadList(&extension->queue), IRP, Tail.Overlay.ListEntry);
    *stopping = extension->stopping;
    KeReleaseSpinLock(&extension->queueLock, irql);
    return irp;
}

static void Worker(PVOID context) {
    BridgeExtension *extension = context;
    for (;;) {
        KeWaitForSingleObject(&extension->queued, Executive, KernelMode, FALSE, NULL);
        BOOLEAN stopping;
        PIRP irp;
        while ((irp = Dequeue(extension, &stopping)) != NULL) Serve(extension, irp);
        if (stopping) break;
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS Enqueue(BridgeExtension *extension, PIRP irp) {
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&extension->queueLock, &irql);
    const BOOLEAN accepted = !extension->stopping;
    if (accepted) InsertTailList(&extension->queue, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&extension->queueLock, irql);
    if (accepted)
        KeSetEvent(&extension->queued, IO_NO_INCREMENT, FALSE);
    else
        Complete(irp, STATUS_DELETE_PENDING, 0);
    return STATUS_PENDING;
}

static NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    BoardOpen *open = ExAllocatePoolWithTag(NonPagedPool, sizeof *open, BOARD_OPEN_TAG);
    if (open) {
        open->link = 0;
        open->usable = FALSE;
    }
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = open;
    irp->Tail.Overlay.DriverContext[0] = open;
    return Enqueue(device->DeviceExtension, irp);
}

static NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    BoardOpen *open = IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext;
    /* The worker may be busy with another open of this device, waiting for a
     * board server that waits in turn for this connection to end: end it now,
     * and leave the rest to the worker. */
    if (open && open->link) BoardShutdown(open->link);
    irp->Tail.Overlay.DriverContext[0] = open;
    return Enqueue(device->DeviceExtension, irp);
}

static BOOLEAN IsBridgeControlCode(ULONG code) {
    for (ULONG i = 0; i < sizeof kBridgeControlCodes / sizeof kBridgeControlCodes[0]; ++i)
        if (kBridgeControlCodes[i] == code) return TRUE;
    return FALSE;
}

static NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    if (!IsBridgeControlCode(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode)) {
        Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->Tail.Overlay.DriverContext[0] = IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext;
    return Enqueue(device->DeviceExtension, irp);
}

/* Lets the worker finish what is queued, and waits for it to end. */
static void StopWorker(BridgeExtension *extension) {
    KIRQL irql;
    KeAcquireSpinLock(&extension->queueLock, &irql);
    extension->stopping = TRUE;
    KeReleaseSpinLock(&extension->queueLock, irql);
    KeSetEvent(&extension->queued, IO_NO_INCREMENT, FALSE);
    ZwWaitForSingleObject(extension->worker, FALSE, NULL);
    ZwClose(extension->worker);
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
        Complete(irp, status, 0);
        return status;
    }
    case IRP_MN_REMOVE_DEVICE: {
        IoSetDeviceInterfaceState(&extension->interfaceLink, FALSE);
        StopWorker(extension);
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
    RtlZeroMemory(extension, sizeof *extension);
    extension->pdo = pdo;
    KeInitializeSpinLock(&extension->queueLock);
    InitializeListHead(&extension->queue);
    KeInitializeEvent(&extension->queued, SynchronizationEvent, FALSE);
    status = IoRegisterDeviceInterface(pdo, &kBridgeInterfaceClass, NULL, &extension->interfaceLink);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    status = PsCreateSystemThread(&extension->worker, THREAD_ALL_ACCESS, &attributes, NULL, NULL, Worker, extension);
    if (!NT_SUCCESS(status)) {
        RtlFreeUnicodeString(&extension->interfaceLink);
        IoDeleteDevice(device);
        return status;
    }
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (extension->lower == NULL) {
        StopWorker(extension);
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
    UNREFERENCED_PARAMETER(registryPath);
    if (!BoardLinkStart()) return STATUS_UNSUCCESSFUL;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}
