// What the performance file stores of the Inputs page: each strip's label (section 0x800),
// through the page's logic.
#pragma once

#include "host/core/perf/perf_sections.h"
#include "host/ports/dsp/input_strips.h"

namespace orbi::dsp {

class CInputLabelsProvider : public host::perf::CPerfInputLabels {
public:
    explicit CInputLabelsProvider(CInputStrips* page) : m_page(page) {}
    bool HasInputPage() const override { return m_page != nullptr; }
    int GetStripCount() const override { return m_page ? m_page->count() : 0; }
    host::perf::PerfInputLabel GetLabel(int strip) const override;
    void SetLabel(int strip, const host::perf::PerfInputLabel& label) override;
    void ClearLabel(int strip) override;
    void OnPanelNotify(UINT code, long argument) override
    {
        if (m_page)
            m_page->OnPanelNotify(int(code), argument);
    }

private:
    CInputStrips* m_page;
};

}  // namespace orbi::dsp
