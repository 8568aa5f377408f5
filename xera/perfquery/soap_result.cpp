/*
 * Turns a set of entity records into SOAP text without the enclosing element, either in memory or
 * streamed to a new file. The text path serialises the whole object and cuts the enclosing tags
 * off afterwards, while the file path leaves that to the writer it streams through. Both finish by
 * releasing the caller's reference, so the records can be taken once.
 */
#include "soap_result.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>

#include "base/clock.h"
#include "base/root.h"
#include "file_writer.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "lindrel/system_factory.h"
#include "quelo/soap.h"

namespace Xera::PerfQuery {
namespace {

constexpr char kClosingTag[] = "</obj";
constexpr size_t kStartTagSearchFrom = 4;
constexpr int kFileNumbers = 1000;
constexpr int kResultFileMode = 0600;

void DropRecords(Lindrel::Ref<EntityRecords>& records, const Lindrel::Service::Logger& logger) {
  // The count is read first because the reference is null after the reset.
  const size_t count = records->GetSize();
  records.Reset();
  logger.Info("Deleted ixdal obj with %1 entries", count);
}

// A new file of the pattern, and its path.
std::pair<std::string, Lindrel::Ref<Lindrel::Writer>> CreateResultFile(const std::string& folder,
                                                                       std::minstd_rand& random) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Platform::Clock::WallTime().time_since_epoch())
          .count();
  const int first = static_cast<int>(random() % kFileNumbers);
  // Starts at a random number and wraps, so each of the 1000 numbers is tried once: with first at
  // 998 the order is 999, 1000, 1, 2 and so on.
  for (int attempt = 0; attempt < kFileNumbers; ++attempt) {
    const int number = (first + attempt) % kFileNumbers + 1;
    std::string path =
        folder + Lindrel::Format("/xeraperfquery-%1-%2", static_cast<int64_t>(seconds), number);
    try {
      // O_EXCL turns a name in use into the exception caught below, so an existing file is never
      // reused.
      Lindrel::Ref<Lindrel::Writer> file = Lindrel::System::SystemFactory::GetInstance().CreateFileWriter(
          path, O_CREAT | O_EXCL | O_NOFOLLOW, kResultFileMode);
      return {std::move(path), std::move(file)};
    } catch (const Lindrel::AlreadyExistsException&) {
      continue;  // another call of the same second drew this number
    }
  }
  throw Lindrel::AlreadyExistsException(
      Lindrel::Format("Every result file name of this second is taken in %1", folder));
}

}  // namespace

std::string TakeRecordsAsSoapText(Lindrel::Ref<EntityRecords>& records, const Quelo::Version* version,
                                  const Lindrel::Service::Logger& logger) {
  std::string text = Quelo::SerializeObjectToSoap(records, version);
  logger.Info("Created soap string with length %1", text.size());
  // Released before the text is checked, so the records are gone even when the exception below is
  // thrown.
  DropRecords(records, logger);
  const size_t header = text.find('>', kStartTagSearchFrom);
  // No record holds "</obj": its texts are escaped and no field's element is named so. The first one
  // is therefore the enclosing element's closing tag, the one that the file writer leaves out.
  const size_t tail = header == std::string::npos ? std::string::npos : text.find(kClosingTag, header);
  logger.Verbose("Got soapHeader pos: %1, tail pos: %2", header, tail);
  if (header == std::string::npos || tail == std::string::npos || tail <= header) {
    throw Lindrel::InvalidStateException("The SOAP text of the records has no enclosing element");
  }
  // The end is cut first, since cutting the front would shift tail. In "<obj a>X</obj>" header is
  // 6 and tail is 8, which leaves "X".
  text.erase(tail);
  text.erase(0, header + 1);
  return text;
}

std::string TakeRecordsIntoFile(Lindrel::Ref<EntityRecords>& records, const Quelo::Version* version,
                                const std::string& folder, std::minstd_rand& random,
                                const Lindrel::Service::Logger& logger) {
  auto [path, file] = CreateResultFile(folder, random);
  try {
    const Lindrel::Ref<XeraFileWriter> writer = Lindrel::MakeRef<XeraFileWriter>(file, logger);
    Quelo::SerializeObjectToSoap(records, version, *writer);
    writer->Close();
  } catch (...) {
    // The records are not yet dropped here, so the caller still holds them after a failed write.
    file.Reset();
    std::remove(Platform::ResolvePath(path).c_str());
    throw;
  }
  logger.Info("Wrote soap string to %1", path);
  DropRecords(records, logger);
  return path;
}

}  // namespace Xera::PerfQuery
