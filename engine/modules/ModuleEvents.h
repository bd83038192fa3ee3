// Steps of event handling that the engine modules take alike.
#ifndef KAVREL_MODULES_MODULEEVENTS_H_
#define KAVREL_MODULES_MODULEEVENTS_H_

#include <algorithm>
#include <vector>

#include "QIROevent2.h"

// The data record of a data event; null when the event carries none or the
// record has no element array.
const QIRO_Event* DataRecord(const QIRO_Event& event);

// The first scratch.size() elements of a record: its own array when it holds
// that many, else `scratch` filled from it and completed with zeros, so that a
// short record is never read past its end.
template <class Element>
const Element* WholeFrame(const QIRO_Event& record, std::vector<Element>& scratch) {
  const auto* elements = static_cast<const Element*>(record.data);
  if (record.value >= static_cast<int>(scratch.size())) return elements;
  const int given = std::max(record.value, 0);
  std::copy(elements, elements + given, scratch.begin());
  std::fill(scratch.begin() + given, scratch.end(), Element());
  return scratch.data();
}

// Copies a record's elements into `into`, as many as fit; the rest of `into`
// becomes 0, so that a short record is never read past its end.
template <class Element, class Value>
void CopyFrame(const QIRO_Event& record, std::vector<Value>& into) {
  const auto* elements = static_cast<const Element*>(record.data);
  const int given = std::clamp(record.value, 0, static_cast<int>(into.size()));
  std::copy(elements, elements + given, into.begin());
  std::fill(into.begin() + given, into.end(), Value());
}

#endif  // KAVREL_MODULES_MODULEEVENTS_H_
