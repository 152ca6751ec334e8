#pragma once

#include <QComboBox>

// A combo box whose width does not follow its longest entry: a long name
// (a port below /dev/serial/by-id) is shown shortened in the middle, whole
// in the tooltip, and the buttons beside it keep their place. currentText
// stays the whole name.
class ElidingComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
