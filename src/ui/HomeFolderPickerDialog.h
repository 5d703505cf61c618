// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/HomeFolderPicker.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>

namespace tokavane
{

/// The desktop's folder picker: a non-modal file dialog that chooses one folder. It has no parent window, so it
/// neither hides with nor is hidden by the popover; `opened` and `closed` let the popover wait for it.
class HomeFolderPickerDialog : public QObject, public HomeFolderPicker
{
    Q_OBJECT
public:
    explicit HomeFolderPickerDialog(QObject *parent = nullptr);
    ~HomeFolderPickerDialog() override;

    /// Shows the dialog at `startFolder` with `message` as its title and returns. While one is open, another
    /// request raises it and is answered at once with nothing: the open dialog answers its own request.
    void open(const QString &startFolder, const QString &message,
        std::function<void(std::optional<QString> folder)> done) override;

    /// The open dialog, if any.
    QFileDialog *dialog() const { return m_dialog; }

Q_SIGNALS:
    void opened();
    void closed();

private:
    QPointer<QFileDialog> m_dialog;
};

} // namespace tokavane
