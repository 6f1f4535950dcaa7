#include "wire/define.hpp"

namespace quorel::wire {

namespace {
void write_members(Writer& w, const RecordInfo& info, const void* record) {
  for (const auto& f : info.fields) {
    if (f.flags & kFlatten) {
      write_members(w, f.nested(), f.locate_const(record));
      continue;
    }
    if (f.flags & kSkipWrite) continue;
    if ((f.flags & kOmitNone) && f.is_none(record)) continue;
    w.key(f.name);
    f.write(w, record);
  }
}
}  // namespace

void write_record(Writer& w, const RecordInfo& info, const void* record) {
  w.begin_object();
  write_members(w, info, record);
  w.end_object();
}

void write_tagged(Writer& w, const TaggedInfo& info, const void* record) {
  const auto& alt = info.alternatives[info.index(record)];
  w.begin_object();
  w.key(info.tag);
  w.string(alt.text);
  write_members(w, alt.info(), alt.get(record));
  w.end_object();
}

}  // namespace quorel::wire
