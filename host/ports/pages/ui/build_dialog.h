// "Build Orb File" (dialog 370): asks for the Orb file's location, the instrument's name, bank
// and patch and three options, then builds it from the wave list it was opened with (the
// palette or the loaded waves) and ends with OK. Enter does nothing; only OK (1469) builds.
#pragma once

#include <QDialog>
#include <vector>

#include "host/core/wave_lists.h"
#include "host/ports/pages/dwave_builder.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSpinBox;

namespace orbi::host::pages {

class CBuildOrbDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLocation = 1461, kBrowse = 3, kName = 1464, kBank = 1463, kPatch = 1462, kBoost = 1471,
                         kPreset = 1472, kDownload = 1470, kProgressText = 1465, kProgress = 1460, kCancel = 2,
                         kOk = 1469;

    CBuildOrbDialog(const std::vector<LoadedWave>& waves, CPagesEngine* engine, CPagesDatabase* database,
                    QWidget* parent = nullptr);

    BuildOptions Options() const;
    void SetOptions(const BuildOptions& options);
    const BuildResult& Result() const { return m_result; }

    void Browse();
    // The OK button.
    void Build();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<LoadedWave> m_waves;
    CPagesEngine* m_engine;
    CPagesDatabase* m_database;
    BuildResult m_result;
    QLineEdit* m_location;
    QLineEdit* m_name;
    QSpinBox* m_bank;
    QSpinBox* m_patch;
    QCheckBox* m_boost;
    QCheckBox* m_preset;
    QCheckBox* m_download;
    QLabel* m_progressText;
    QProgressBar* m_progress;
};

}  // namespace orbi::host::pages
