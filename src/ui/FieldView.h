#pragma once
// How the world view shows the field: the zoom and the pan of the view,
// never of the world. The world's picture is always painted at 100 %; the
// view only scales and shifts it on the screen, so that neither changes
// what the world does or what a saved picture holds.

#include <QImage>
#include <QPointF>
#include <QSize>

#include "base/Vector2D.h"

class QPainter;

class FieldView {
 public:
  static constexpr double kMinZoom = 1.0 / 32.0;
  static constexpr double kMaxZoom = 32.0;
  // One wheel notch or one Ctrl+plus.
  static constexpr double kZoomStep = 1.25;

  // View pixels per world unit.
  double Zoom() const { return zoom_; }
  // The world point at the view's top-left corner.
  CVector2D Origin() const { return origin_; }
  QSize WorldSize() const { return world_; }
  QSize ViewSize() const { return view_; }
  // At 100 % with the world's corner in the view's: the view shows the
  // picture exactly as painted.
  bool IsActualSizeAtCorner() const { return zoom_ == 1.0 && origin_ == CVector2D(0.0, 0.0); }

  // The world and the view changed size; the pan is kept within bounds.
  void SetSizes(QSize world, QSize view);
  CVector2D ToWorld(QPointF view_point) const;
  QPointF ToView(CVector2D world_point) const;
  // Sets the zoom keeping the world point under `view_point` where it is.
  void ZoomAbout(double zoom, QPointF view_point);
  // Moves the picture by `view_delta` view pixels.
  void PanBy(QPointF view_delta);
  // The whole world, centred.
  void FitWorld();
  // 100 %, keeping the world point at the view's centre where it is.
  void ActualSize();
  // 100 % with the world's corner in the view's.
  void Reset();

 private:
  // A world smaller than the view stays inside it; a larger one leaves no
  // empty margin the pan could uncover.
  void Clamp();

  double zoom_ = 1.0;
  CVector2D origin_{0.0, 0.0};
  QSize world_{0, 0};
  QSize view_{0, 0};
};

// Shows `picture` (the world at 100 %) in a view of `view`'s geometry on
// `painter`, whose area is `view.ViewSize()`. Where the picture does not
// reach, the view is grey.
void DrawFieldView(QPainter& painter, const QImage& picture, const FieldView& view);
