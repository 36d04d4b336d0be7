// SPDX-License-Identifier: MIT
#pragma once

#include <QMainWindow>
#include <optional>

class FadingWindowTimer;

// A window that can appear with a fade-in: its Transparency is the window
// system's opacity of the window (0 invisible, 1 opaque), and its show
// operations start a fade timer that brings it to fully opaque.
class FadingWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit FadingWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~FadingWindow() override;

    // The window's opacity as the window system holds it; 0 when none can be
    // read (the window has no native window yet).
    float Transparency() const;
    // Clamps to 0..1 and hands the value to the window system at once, with
    // nothing else needed to happen on the screen. Before the window has a
    // native window the value is kept and applied when it gets one.
    void setTransparency(float alpha);
    // Whether the running platform lets a program set a window's opacity:
    // Wayland keeps that to the compositor and ignores the value.
    static bool opacityIsApplied();

    double FadeVelocity() const;
    void setFadeVelocity(double velocity);

    FadingWindowTimer* FadeTimer() const { return m_fadeTimer; }

    // Shows the window, then fades it in.
    void Show();
    // Starts the fade-in, then shows the window modal to the application;
    // returns at once. The modal show lasts while the window is shown (await
    // Modal::hidden); then the window has its earlier modality again.
    void ShowModal();
    // Starts the fade-in, then shows the window modal to `parent`, attached to
    // it, as ShowModal does.
    void ShowModalWithin(QWidget* parent);
    // Starts the fade-in, then shows the window attached to `parent`, not
    // modally. `placement` is handed on to the attached show unchanged; Qt
    // has no use for it.
    void ShowWithin(QWidget* parent, int placement);
    // Fully opaque at once.
    void MakeVisible();

protected:
    bool event(QEvent* event) override;

private:
    void applyPendingOpacity();
    void attachTo(QWidget* parent);
    void showModal(Qt::WindowModality modality);

    FadingWindowTimer* m_fadeTimer = nullptr;
    std::optional<float> m_pendingOpacity;
    // The modality before the modal show that runs now.
    std::optional<Qt::WindowModality> m_modalityBefore;
};
