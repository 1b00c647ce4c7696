/*
 * Copies strip labels between the page's strings and the fixed-size, zero-filled arrays of the
 * performance file; a missing page or an index out of range reads as zeros and writes nothing.
 */
#include "host/ports/dsp/input_labels.h"

#include <algorithm>
#include <cstring>

namespace orbi::dsp {

host::perf::PerfInputLabel CInputLabelsProvider::GetLabel(int strip) const
{
    host::perf::PerfInputLabel bytes{};
    if (m_page && strip >= 0 && strip < m_page->count()) {
        const std::string& label = m_page->strip(strip).label;
        std::memcpy(bytes.data(), label.data(), std::min(label.size(), bytes.size()));
    }
    return bytes;
}

void CInputLabelsProvider::SetLabel(int strip, const host::perf::PerfInputLabel& label)
{
    if (!m_page || strip < 0 || strip >= m_page->count())
        return;
    // A label that fills the array has no terminating zero; the search then stops at end() and
    // takes every byte.
    const auto end = std::find(label.begin(), label.end(), '\0');
    InputStrip& st = m_page->strip(strip);
    st.label.assign(label.begin(), end);
    st.labelMode = true;
    st.dirty = true;
}

void CInputLabelsProvider::ClearLabel(int strip)
{
    if (!m_page || strip < 0 || strip >= m_page->count())
        return;
    InputStrip& st = m_page->strip(strip);
    st.label.clear();
    st.labelMode = false;
    st.dirty = true;
}

}  // namespace orbi::dsp
