/*
 * Turns the service-manager calls into requests on a kh::ServiceSession, and the replies back into
 * handles, BOOL results and the last error. OpenSCManager opens the session and keeps it in a
 * Manager; a service created or opened through that manager shares the session, so it outlives the
 * manager's handle if need be. Calls on a service go through Send, which finds the object behind
 * the handle and forwards its id. Handles are checked by the type of their object, so a manager
 * passed as a service fails with ERROR_INVALID_HANDLE.
 */
#include "platform/scm/scm.h"

#include "platform/khost/khost.h"

namespace {

namespace kh = orbi::kh;

struct Manager : orbi::HandleObject {
    std::shared_ptr<kh::ServiceSession> session;
};

struct Service : orbi::HandleObject {
    std::shared_ptr<kh::ServiceSession> session;
    ULONG id = 0;
    // Close is sent when the last reference to the object goes. The session is used unchecked, so
    // it must be set before a Service can be destroyed.
    ~Service() override
    {
        kh::ServiceRequest q{kh::ServiceOp::Close};
        q.handle = id;
        session->Call(q);
    }
};

SC_HANDLE ToScHandle(HANDLE h) { return reinterpret_cast<SC_HANDLE>(h); }
HANDLE FromScHandle(SC_HANDLE h) { return reinterpret_cast<HANDLE>(h); }

SC_HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

BOOL Result(const kh::ServiceReply& r)
{
    // The last error is written on success too, so an older error does not linger.
    SetLastError(r.error);
    return r.error == ERROR_SUCCESS ? TRUE : FALSE;
}

void Fill(const kh::ServiceReply& r, SERVICE_STATUS* status)
{
    if (!status)
        return;
    *status = SERVICE_STATUS{};
    status->dwServiceType = r.serviceType;
    // The cast relies on ServiceState using the same numbers as SERVICE_STOPPED to
    // SERVICE_RUNNING, 1 to 4.
    status->dwCurrentState = static_cast<DWORD>(r.state);
    status->dwControlsAccepted = r.state == kh::ServiceState::Running ? SERVICE_ACCEPT_STOP : 0;
}

SC_HANDLE NewService(const std::shared_ptr<kh::ServiceSession>& session, const kh::ServiceReply& r)
{
    // This must come before the Service is made: its destructor would send Close for a handle that
    // was not granted.
    if (r.error != ERROR_SUCCESS)
        return Fail(r.error);
    auto service = std::make_shared<Service>();
    service->session = session;
    service->id = r.handle;
    SetLastError(ERROR_SUCCESS);
    return ToScHandle(orbi::MakeHandle(service));
}

kh::ServiceReply Send(SC_HANDLE handle, kh::ServiceOp op)
{
    auto service = orbi::HandleAs<Service>(FromScHandle(handle));
    // A bad handle yields a reply like any other, so callers need no path of their own for it.
    if (!service) {
        kh::ServiceReply r;
        r.error = ERROR_INVALID_HANDLE;
        return r;
    }
    kh::ServiceRequest q{op};
    q.handle = service->id;
    return service->session->Call(q);
}

}  // namespace

SC_HANDLE OpenSCManager(const char* machineName, const char*, DWORD)
{
    if (machineName && *machineName)
        return Fail(ERROR_NOT_SUPPORTED);
    DWORD error = ERROR_SUCCESS;
    auto session = kh::OpenServiceSession(&error);
    if (!session)
        return Fail(error);
    auto manager = std::make_shared<Manager>();
    manager->session = std::move(session);
    SetLastError(ERROR_SUCCESS);
    return ToScHandle(orbi::MakeHandle(manager));
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD,
                        DWORD serviceType, DWORD startType, DWORD, const char* binaryPathName, const char*, DWORD*,
                        const char*, const char*, const char*)
{
    auto m = orbi::HandleAs<Manager>(FromScHandle(manager));
    if (!m)
        return Fail(ERROR_INVALID_HANDLE);
    if (!serviceName || !binaryPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    kh::ServiceRequest q{kh::ServiceOp::Create};
    q.serviceType = serviceType;
    q.startType = startType;
    q.name = serviceName;
    q.displayName = displayName ? displayName : "";
    q.imagePath = binaryPathName;
    return NewService(m->session, m->session->Call(q));
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, DWORD)
{
    auto m = orbi::HandleAs<Manager>(FromScHandle(manager));
    if (!m)
        return Fail(ERROR_INVALID_HANDLE);
    if (!serviceName)
        return Fail(ERROR_INVALID_PARAMETER);
    kh::ServiceRequest q{kh::ServiceOp::Open};
    q.name = serviceName;
    return NewService(m->session, m->session->Call(q));
}

BOOL StartService(SC_HANDLE service, DWORD, const char**) { return Result(Send(service, kh::ServiceOp::Start)); }

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    // Other controls are answered here without a request. The handle is looked up first, so a bad
    // handle is reported rather than a bad control; status stays untouched.
    if (control != SERVICE_CONTROL_STOP) {
        SetLastError(orbi::HandleAs<Service>(FromScHandle(service)) ? ERROR_INVALID_SERVICE_CONTROL
                                                                    : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    kh::ServiceReply r = Send(service, kh::ServiceOp::Stop);
    Fill(r, status);
    return Result(r);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    kh::ServiceReply r = Send(service, kh::ServiceOp::Query);
    Fill(r, status);
    return Result(r);
}

BOOL DeleteService(SC_HANDLE service) { return Result(Send(service, kh::ServiceOp::Delete)); }

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    auto object = orbi::HandleTarget(FromScHandle(handle));
    // A null object fails both casts, so a dead handle and a handle of another kind end alike.
    if (!dynamic_cast<Manager*>(object.get()) && !dynamic_cast<Service*>(object.get())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Drop this reference first, so that it does not keep a Service alive past CloseHandle and
    // delay its Close request.
    object.reset();
    return CloseHandle(FromScHandle(handle));
}
