#pragma once

#include <QLabel>

// A one-line label that shortens a text too long for its room in the
// middle instead of widening the layout; text() stays the whole text. It
// asks for no more than its shortest width, so a long text never squeezes
// its neighbours: give it room through its layout's stretch.
class ElidingLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
