#include "Plot.h"

#include "Tables.h"

#ifdef SWARMFIELD_HAVE_PLOT
#include "ui/SummaryPlot.h"

DrawnPlot DrawSummaryPlot(const std::filesystem::path& file, const std::string& title, const Summary& summary) {
  // The panels point into the summary; the plot picks the few curves it draws.
  std::vector<PlotPanel> panels;
  for (std::size_t col = 0; col < summary.columns.size(); ++col) {
    PlotPanel panel{summary.columns[col], {}};
    panel.curves.reserve(summary.series.size());
    for (const SummarySeries& s : summary.series)
      panel.curves.push_back({s.label, s.ticks, s.mean[col], s.min[col], s.max[col]});
    panels.push_back(std::move(panel));
  }
  return {WriteSummaryPlot(file.string(), title, panels), PlotOmissions(panels)};
}
#else
DrawnPlot DrawSummaryPlot(const std::filesystem::path&, const std::string&, const Summary&) {
  return {"no summary.png: this runner was built without Qt (SWARMFIELD_BUILD_GUI off)", ""};
}
#endif
