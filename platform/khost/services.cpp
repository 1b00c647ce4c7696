// The service table behind platform/scm: kernel-driver services of this host's lifetime.
#include <map>
#include <mutex>

#include "platform/khost/internal.h"

namespace orbi::kh::detail {
namespace {

// Keeps a table of services shared by all sessions, and gives each session its own numbered
// handles to the shared records. A request first passes under the table's lock, where creating,
// opening, closing and deleting are finished. Starting, stopping and querying then go on without
// the lock, using a record found through the session's handle. Deleting just marks a record; a
// purge at the start of each call, on close and when a session ends removes it later.
struct ServiceRecord {
    std::string name;
    std::string displayName;
    std::string imagePath;
    ULONG startType = 0;
    bool markedForDelete = false;
    // Open handles in all sessions together; it must move in step with the entries in each
    // session's handle map, or the purge removes a record too early or not at all.
    int handles = 0;
};

std::mutex g_lock;
std::map<std::string, std::shared_ptr<ServiceRecord>> g_services;  // by lower-case name

// A service marked for deletion goes once it has stopped and its last handle is closed.
void PurgeLocked()
{
    std::erase_if(g_services, [](const auto& entry) {
        const ServiceRecord& r = *entry.second;
        return r.markedForDelete && r.handles == 0 && DriverState(r.name) == ServiceState::Stopped;
    });
}

// Accepts 1 to 256 bytes without slashes, backslashes or control characters. The cast to unsigned
// keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and being refused.
bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 256)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Gives three load failures a service-specific error; any other status, success included, goes
// through the general conversion.
DWORD StartError(NTSTATUS status)
{
    switch (status) {
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID:
        return ERROR_BAD_PATHNAME;
    case STATUS_IMAGE_ALREADY_LOADED:
        return ERROR_SERVICE_ALREADY_RUNNING;
    default:
        return ErrorFromStatus(status);
    }
}

class Session final : public ServiceSession {
public:
    // Gives back the handles the client left open, then purges, since one of them may have been
    // the last hold on a marked service.
    ~Session() override
    {
        std::lock_guard lock(g_lock);
        for (auto& [h, rec] : m_handles)
            --rec->handles;
        PurgeLocked();
    }

    ServiceReply Call(const ServiceRequest& q) override
    {
        ServiceReply reply;
        std::shared_ptr<ServiceRecord> rec;
        {
            std::lock_guard lock(g_lock);
            // A marked driver may have stopped since the last call, so purging first frees its
            // name for Create.
            PurgeLocked();
            switch (q.op) {
            case ServiceOp::Create: {
                if (q.serviceType != kServiceKernelDriver) {
                    reply.error = ERROR_INVALID_PARAMETER;
                    return reply;
                }
                if (!ValidName(q.name)) {
                    reply.error = ERROR_INVALID_NAME;
                    return reply;
                }
                // The key is lower-cased, so "Foo" and "foo" are the same service, while the
                // record keeps the spelling given.
                auto it = g_services.find(Lower(q.name));
                if (it != g_services.end()) {
                    reply.error = it->second->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
                    return reply;
                }
                rec = std::make_shared<ServiceRecord>();
                rec->name = q.name;
                rec->displayName = q.displayName.empty() ? q.name : q.displayName;
                rec->imagePath = q.imagePath;
                rec->startType = q.startType;
                g_services[Lower(q.name)] = rec;
                reply.handle = NewHandleLocked(rec);
                return reply;
            }
            case ServiceOp::Open: {
                auto it = g_services.find(Lower(q.name));
                if (it == g_services.end()) {
                    reply.error = ERROR_SERVICE_DOES_NOT_EXIST;
                    return reply;
                }
                reply.handle = NewHandleLocked(it->second);
                reply.state = DriverState(it->second->name);
                return reply;
            }
            default:
                break;
            }
            // Every remaining operation needs a handle of this very session; numbers from another
            // session mean nothing here.
            auto h = m_handles.find(q.handle);
            if (h == m_handles.end()) {
                reply.error = ERROR_INVALID_HANDLE;
                return reply;
            }
            // This shared copy keeps the record alive after the lock is released, even if the
            // table drops it meanwhile.
            rec = h->second;
            if (q.op == ServiceOp::Close) {
                --rec->handles;
                m_handles.erase(h);
                PurgeLocked();
                return reply;
            }
            // The caller's own handle still counts, so the record stays until that handle is
            // closed. A second Delete reports the mark and changes nothing.
            if (q.op == ServiceOp::Delete) {
                if (rec->markedForDelete)
                    reply.error = ERROR_SERVICE_MARKED_FOR_DELETE;
                rec->markedForDelete = true;
                reply.state = DriverState(rec->name);
                return reply;
            }
        }
        // Starting and stopping run driver code: never under the table's lock.
        switch (q.op) {
        case ServiceOp::Start:
            if (rec->startType == kServiceDisabled)
                reply.error = ERROR_SERVICE_DISABLED;
            else if (rec->markedForDelete)
                reply.error = ERROR_SERVICE_MARKED_FOR_DELETE;
            else if (DriverState(rec->name) != ServiceState::Stopped)
                reply.error = ERROR_SERVICE_ALREADY_RUNNING;
            else
                reply.error = StartError(LoadDriver(rec->name, rec->imagePath));
            break;
        case ServiceOp::Stop:
            if (DriverState(rec->name) != ServiceState::Running) {
                reply.error = ERROR_SERVICE_NOT_ACTIVE;
            } else {
                NTSTATUS st = UnloadDriver(rec->name);
                if (st == STATUS_INVALID_DEVICE_REQUEST)
                    reply.error = ERROR_INVALID_SERVICE_CONTROL;
                else if (!NT_SUCCESS(st))
                    reply.error = ErrorFromStatus(st);
            }
            break;
        case ServiceOp::Query:
            break;
        default:
            reply.error = ERROR_INVALID_PARAMETER;
            break;
        }
        // Read after the operation, so the reply carries the state that Start or Stop left behind,
        // also when it failed.
        reply.state = DriverState(rec->name);
        return reply;
    }

private:
    ULONG NewHandleLocked(const std::shared_ptr<ServiceRecord>& rec)
    {
        ULONG h = m_next++;
        m_handles[h] = rec;
        ++rec->handles;
        return h;
    }

    std::map<ULONG, std::shared_ptr<ServiceRecord>> m_handles;
    // Counts up and does not reuse a number after Close, so a stale handle is not found instead of
    // reaching another service.
    ULONG m_next = 1;
};

}  // namespace

std::shared_ptr<ServiceSession> NewServiceSession() { return std::make_shared<Session>(); }

// Empties the table without unloading drivers. Sessions still hold their records through their
// handles, but Open no longer finds them by name.
void ResetServices()
{
    std::lock_guard lock(g_lock);
    g_services.clear();
}

}  // namespace orbi::kh::detail
