// The Akai disc the loader tests browse: three partitions on simulated drive D. Partition A
// holds volume "CONV" (entry 0: programs "PROG A", "PROG B", "PROG C" and the samples of the
// conversion's test disc) and volume "ALPHA" (entry 5, empty); partition B volume "P2 VOL";
// partition C volume "LAST" (entry 3).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hwlayer/aspi.h"
#include "platform/base/base.h"
#include "plugins/converters/smpconv/tests/conversion_fixture.h"

namespace smpconv_test {

// Keys 48-59 on "BELL", held.
inline akaiimg::Program ProgramC()
{
    akaiimg::Program p{"PROG C", {}, -1, 5};
    akaiimg::Keygroup bell{48, 59, {{"BELL"}}};
    p.keygroups.push_back(bell);
    return p;
}

// Keys 36-47 on "NOWHERE", a sample the disc does not hold.
inline akaiimg::Program ProgramWithoutSamples()
{
    return {"NO SAMPLES", {{36, 47, {{"NOWHERE"}}}}};
}

// Volume "CONV" holds `programs` in its place.
inline akaiimg::Image LoaderDisc(const std::vector<akaiimg::Program>& programs = {ProgramA(), ProgramB(), ProgramC()})
{
    akaiimg::Image im = TestDisc(programs);
    im.Partitions(3, kPartSize);
    im.Volume(0, 5, "ALPHA", 1, kDirBlock + 1);
    im.Volume(1, 0, "P2 VOL", 1, kDirBlock);
    im.Volume(2, 3, "LAST", 1, kDirBlock);
    im.Put8(im.BlockOffset(3, 0) - 1, 0);  // whole blocks to the end
    return im;
}

// Drive C the root, D a CD-ROM drive (adapter 0, target 1) holding the disc.
inline std::shared_ptr<orbi::testing::scsi::Disc> InstallDriveD(const std::string& image)
{
    auto disc = std::make_shared<orbi::testing::scsi::Disc>();
    disc->Insert(image);
    orbi::ReplaceDriveTable({{'C', orbi::DriveEntry{"/", DRIVE_FIXED, "", ""}},
                             {'D', orbi::DriveEntry{"", DRIVE_CDROM, "", "sr0"}}});
    SetAspiDrives(std::make_unique<orbi::testing::scsi::DiscDrives>(
        std::vector<orbi::testing::scsi::DiscDrive>{{'D', {0, 0, 1, 0}, disc}}));
    return disc;
}

}  // namespace smpconv_test
