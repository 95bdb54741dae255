/*
 * Maps between world units and view pixels with one zoom and one origin, and draws the world's
 * picture through that mapping. Every change of size, zoom or pan ends in Clamp, so the origin is
 * within bounds afterwards. DrawFieldView only reads the view: it greys the area the picture
 * leaves free, then draws the part in sight.
 */
#include "FieldView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The pan bounds of one axis: see FieldView::Clamp.
double ClampAxis(double origin, int world, int view, double zoom) {
  // The origin at which the world's far edge meets the view's. World 1000, view 400, zoom 2: the
  // origin runs from 0 to 800. World 100: slack is -100, so it runs from -100 to 0 and the world
  // stays inside.
  const double slack = world - view / zoom;
  return std::clamp(origin, std::min(0.0, slack), std::max(0.0, slack));
}

}  // namespace

void FieldView::SetSizes(QSize world, QSize view) {
  world_ = world;
  view_ = view;
  Clamp();
}

CVector2D FieldView::ToWorld(QPointF view_point) const {
  return origin_ + CVector2D(view_point.x(), view_point.y()) / zoom_;
}

QPointF FieldView::ToView(CVector2D world_point) const {
  const CVector2D v = (world_point - origin_) * zoom_;
  return {v.x(), v.y()};
}

void FieldView::ZoomAbout(double zoom, QPointF view_point) {
  // Taken before zoom_ changes; the new origin is then solved so that this point maps back to
  // view_point, unless Clamp shifts it.
  const CVector2D held = ToWorld(view_point);
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  // Steps in and out again come back to exactly 100 %.
  if (std::abs(zoom - 1.0) < 1e-9) zoom = 1.0;
  zoom_ = zoom;
  origin_ = held - CVector2D(view_point.x(), view_point.y()) / zoom_;
  Clamp();
}

void FieldView::PanBy(QPointF view_delta) {
  origin_ -= CVector2D(view_delta.x(), view_delta.y()) / zoom_;
  Clamp();
}

void FieldView::FitWorld() {
  if (world_.isEmpty() || view_.isEmpty()) {
    Reset();
    return;
  }
  zoom_ = std::clamp(std::min(static_cast<double>(view_.width()) / world_.width(),
                              static_cast<double>(view_.height()) / world_.height()),
                     kMinZoom, kMaxZoom);
  // Half the slack on each axis. World 100 by 100 in a view 400 by 200: zoom 2, origin (-50, 0),
  // so 100 pixels stay free left and right.
  origin_ = CVector2D(world_.width() - view_.width() / zoom_, world_.height() - view_.height() / zoom_) / 2.0;
  Clamp();
}

void FieldView::ActualSize() { ZoomAbout(1.0, QPointF(view_.width() / 2.0, view_.height() / 2.0)); }

void FieldView::Reset() {
  zoom_ = 1.0;
  origin_ = CVector2D(0.0, 0.0);
  Clamp();
}

void FieldView::Clamp() {
  origin_ = CVector2D(ClampAxis(origin_.x(), world_.width(), view_.width(), zoom_),
                      ClampAxis(origin_.y(), world_.height(), view_.height(), zoom_));
  // At 100 % on whole pixels, so that the view shows the picture as painted.
  if (zoom_ == 1.0) origin_ = CVector2D(std::round(origin_.x()), std::round(origin_.y()));
}

void DrawFieldView(QPainter& painter, const QImage& picture, const FieldView& view) {
  const QRectF area(QPointF(0.0, 0.0), QSizeF(view.ViewSize()));
  const QPointF corner = view.ToView(CVector2D(0.0, 0.0));
  const QRectF shown = QRectF(corner, QSizeF(picture.size()) * view.Zoom()).intersected(area);
  if (shown != area) {
    painter.fillRect(area, QColor(128, 128, 128));
    // The world's edge, where it ends inside the view.
    painter.setPen(QColor(96, 96, 96));
    painter.drawRect(QRectF(corner, QSizeF(picture.size()) * view.Zoom()).adjusted(-1.0, -1.0, 0.0, 0.0));
  }
  if (view.IsActualSizeAtCorner()) {
    painter.drawImage(0, 0, picture);
    return;
  }
  if (shown.isEmpty()) return;
  // Only the part in view is scaled: a large world costs what the view does.
  const CVector2D from = view.ToWorld(shown.topLeft());
  const QRectF source(QPointF(from.x(), from.y()), shown.size() / view.Zoom());
  // Smoothed only when shrinking; enlarged, the picture's pixels keep hard edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, view.Zoom() < 1.0);
  painter.drawImage(shown, picture, source);
}
