// The watch for sound devices that come and go: libudev's monitor of the "sound" subsystem (or
// the fault socket standing in for it), read by a thread of its own that also waits on an
// eventfd which ends it.
#include <libudev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/audio/internal.h"

namespace orbi::audio {
namespace {

using namespace detail;

// Tells a callback when sound devices that matter to a card listing come or go. The constructor
// picks the source, udev or, when this environment variable names a path, a datagram socket, and
// starts a thread that polls it together with an eventfd. Waiting events are drained in one go,
// filtered by action and device name, and handed over as one batch on that thread. The destructor
// signals the eventfd and joins the thread before it releases the source. A source that fails to
// open leaves a watch without a thread.
constexpr const char* kFaultSocketVariable = "ORBI_FAULT_SOUND_EVENTS";

// `prefix`, "C" and a card's number; for a playback PCM then "D", its number and "p".
bool CardNumbered(std::string_view name, std::string_view prefix, bool playbackPcm)
{
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const auto digits = [&name] {
        std::size_t n = 0;
        while (n < name.size() && name[n] >= '0' && name[n] <= '9')
            ++n;
        name.remove_prefix(n);
        return n > 0;
    };
    if (name.empty() || name[0] != 'C')
        return false;
    name.remove_prefix(1);
    if (!digits())
        return false;
    // A control device must be used up here: "controlC1" has nothing left and matches, while
    // "pcmC0D3p" goes on with "D3p".
    if (!playbackPcm)
        return name.empty();
    if (name.empty() || name[0] != 'D')
        return false;
    name.remove_prefix(1);
    // The "p" must be all that is left, so the capture device "pcmC0D3c" is refused.
    return digits() && name == "p";
}

// What changes the cards a listing finds: a playback PCM or a card's control device (ALSA
// lists a card while its control device is there) added or removed.
bool Counts(const char* action, const char* device, std::vector<SoundDeviceEvent>& out)
{
    if (!action || !device)
        return false;
    const bool added = std::strcmp(action, "add") == 0;
    if (!added && std::strcmp(action, "remove") != 0)
        return false;
    if (!CardNumbered(device, "pcm", true) && !CardNumbered(device, "control", false))
        return false;
    out.push_back({added, device});
    return true;
}

// Owns the source, the eventfd and the thread. The callback runs on that thread, so destroying the
// watch from inside it would make the thread join itself.
class Watch final : public SoundDeviceWatch {
public:
    explicit Watch(std::function<void(const std::vector<SoundDeviceEvent>&)> changed) : m_changed(std::move(changed))
    {
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stop < 0) {
            m_problem = std::string("no eventfd: ") + std::strerror(errno);
            return;
        }
        const char* faults = std::getenv(kFaultSocketVariable);
        if (faults && *faults)
            OpenFaultSocket(faults);
        else
            OpenMonitor();
        if (m_fd < 0)
            return;
        try {
            // Started last, since Run reads the descriptors and the monitor set above without a
            // lock.
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error& e) {
            m_problem = std::string("no watch thread: ") + e.what();
            m_source.clear();
        }
    }
    ~Watch() override
    {
        // A nonzero count makes the eventfd readable, which ends a poll that has no timeout. The
        // join comes before the releases below because Run still uses those descriptors.
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
        if (m_socket >= 0) {
            ::close(m_socket);
            ::unlink(m_source.c_str());
        }
        if (m_stop >= 0)
            ::close(m_stop);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    const std::string& Source() const override { return m_source; }
    const std::string& Problem() const override { return m_problem; }

private:
    void OpenMonitor()
    {
        m_udev = udev_new();
        m_monitor = m_udev ? udev_monitor_new_from_netlink(m_udev, "udev") : nullptr;
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "sound", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            m_problem = "udev's monitor does not open";
            return;
        }
        // Borrowed from the monitor, which closes it; the destructor therefore does not close m_fd
        // itself.
        m_fd = udev_monitor_get_fd(m_monitor);
        if (m_fd >= 0)
            m_source = "udev";
    }

    void OpenFaultSocket(const char* path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Leaves room for the terminating zero: sun_path has 108 bytes on Linux, so 107 characters
        // fit and the strcpy below stays inside.
        if (std::strlen(path) >= sizeof address.sun_path) {
            m_problem = std::string(kFaultSocketVariable) + " names a path too long for a socket";
            return;
        }
        std::strcpy(address.sun_path, path);
        ::unlink(path);  // a socket a killed process left
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            m_problem = std::string(kFaultSocketVariable) + ": " + path + ": " + std::strerror(errno);
            if (m_socket >= 0)
                ::close(m_socket);
            m_socket = -1;
            return;
        }
        m_fd = m_socket;
        m_source = path;
    }

    // The events waiting now; none blocks.
    std::vector<SoundDeviceEvent> Read()
    {
        std::vector<SoundDeviceEvent> events;
        if (m_monitor) {
            while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
                Counts(udev_device_get_action(device), udev_device_get_sysname(device), events);
                udev_device_unref(device);
            }
            return events;
        }
        // One event per datagram: "add pcmC0D0p" splits at the space into action and device. One
        // byte is kept for the terminating zero, so text past 255 bytes is cut off.
        char datagram[256];
        ssize_t n;
        while ((n = ::recv(m_socket, datagram, sizeof datagram - 1, 0)) >= 0) {
            datagram[n] = 0;
            char* device = std::strchr(datagram, ' ');
            if (!device)
                continue;
            *device++ = 0;
            device[std::strcspn(device, "\r\n")] = 0;
            Counts(datagram, device, events);
        }
        return events;
    }

    void Run()
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                Say("the sound device watch ends: %s", std::strerror(errno));
                return;
            }
            // Looked at before the source, so a stop wins over events still waiting.
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLNVAL) {
                Say("the sound device watch ends: its descriptor closed");
                return;
            }
            // An error on the monitor is events lost (its queue overflowed): the cards are
            // looked at all the same.
            const bool lost = (fds[0].revents & POLLERR) != 0;
            const std::vector<SoundDeviceEvent> events = Read();
            // Capture devices and the like wake the thread but leave the list empty, and are
            // passed over. After a loss the callback does run with an empty list, so it must take
            // that as a reason to look again.
            if (events.empty() && !lost)
                continue;
            // An exception leaving a thread's function would end the process through
            // std::terminate.
            try {
                m_changed(events);
            } catch (const std::exception& e) {
                Say("a sound device change was not taken: %s", e.what());
            }
        }
    }

    std::function<void(const std::vector<SoundDeviceEvent>&)> m_changed;
    // Written in the constructor and untouched by Run, so the accessors need no lock while the
    // thread is running.
    std::string m_source, m_problem;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_socket = -1;
    int m_fd = -1;
    int m_stop = -1;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<SoundDeviceWatch> WatchSoundDevices(std::function<void(const std::vector<SoundDeviceEvent>&)> changed)
{
    // The caller gets a watch even when its source did not open, and learns of that from Problem.
    return std::make_unique<Watch>(std::move(changed));
}

}  // namespace orbi::audio
