// The drawing surface the training run draws its error chart on.
#pragma once

// A clip box in client coordinates.
struct CClipBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Three operations: the clip box, moving the current position, and a line from the current
// position with the surface's current pen. The window adapts it to Qt; tests record it.
class CChartSurface {
public:
    virtual ~CChartSurface() = default;
    virtual CClipBox ClipBox() = 0;
    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
};

// A surface that draws nothing, for runs without a window (the command line, the library,
// benchmarks). Its clip box is the window's chart area, so the run is the window's all the
// same (the box changes nothing but the bars).
class CNoChart : public CChartSurface {
public:
    CClipBox ClipBox() override { return {0, 0, 240, 300}; }
    void MoveTo(int, int) override {}
    void LineTo(int, int) override {}
};
