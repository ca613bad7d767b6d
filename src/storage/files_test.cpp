#include "storage/files.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Percent-encodes every byte but letters, digits and - _ . ! ~ * ' ( ), as
// the page does for header values.
std::string encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

Call image_call(const fs::path& root, const std::string& project, const std::string& image, const std::string& body) {
  return Call::bytes("write_image", bytes_of(body),
                     {{"x-root", encode(root.string())}, {"x-project", encode(project)}, {"x-image", encode(image)}});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Images, WriteReadCopyAndDelete) {
  TempDir dir;
  fs::path root = dir / "Mis proyectos + 100% & más";  // travels percent-encoded
  ASSERT_TRUE(write_image(image_call(root, "p_1", "img_1", "not even a png")).ok());
  EXPECT_EQ(read_text(root / "p_1" / "images" / "img_1.png"), "not even a png");
  EXPECT_EQ(*read_image(root.string(), "p_1", "img_1"), bytes_of("not even a png"));

  ASSERT_TRUE(copy_image(root.string(), "p_1", "img_1", "p_2", "img_2").ok());
  EXPECT_EQ(read_text(root / "p_2" / "images" / "img_2.png"), "not even a png");
  ASSERT_TRUE(write_image(image_call(root, "p_1", "img_1", "second")).ok());
  ASSERT_TRUE(copy_image(root.string(), "p_1", "img_1", "p_2", "img_2").ok());
  EXPECT_EQ(read_text(root / "p_2" / "images" / "img_2.png"), "second");

  ASSERT_TRUE(delete_image(root.string(), "p_1", "img_1").ok());
  EXPECT_FALSE(fs::exists(root / "p_1" / "images" / "img_1.png"));
  EXPECT_TRUE(delete_image(root.string(), "p_1", "img_1").ok());  // already gone
  EXPECT_EQ(names_in(root / "p_1" / "images"), std::vector<std::string>{});
}

TEST(Images, Failures) {
  TempDir root;
  const std::string r = root.path().string();
  EXPECT_EQ(read_image(r, "p_1", "img_1").error(), "No se encontró la imagen: No such file or directory (os error 2)");
  EXPECT_EQ(read_image(r, "bad.project", "img.1").error(), "Identificador inválido: img.1");
  EXPECT_EQ(copy_image(r, "p_1", "img_1", "p_2", "a/b").error(), "Identificador inválido: a/b");
  EXPECT_EQ(copy_image(r, "p_1", "img_1", "p_2", "img_2").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(write_image(Call::json("write_image", Json::object())).error(), "Falta el encabezado x-root");
  Call no_image = image_call(root.path(), "p_1", "img_1", "x");
  no_image.headers.erase("x-image");
  EXPECT_EQ(write_image(no_image).error(), "Falta el encabezado x-image");
  Call json_body = image_call(root.path(), "p_1", "img_1", "x");
  json_body.args = Json::object();
  EXPECT_EQ(write_image(json_body).error(), "Se esperaba un cuerpo binario");

  // Only absence counts as already deleted: a file where the images folder
  // should be is reported.
  write_text(root / "p_3" / "images", "not a folder");
  EXPECT_EQ(delete_image(r, "p_3", "img_1").error(), "Not a directory (os error 20)");
}

Call doc_call(const fs::path& root, const std::string& body) {
  return Call::bytes("write_doc", bytes_of(body),
                     {{"x-root", encode(root.string())}, {"x-project", "p_1"}, {"x-doc", "doc_1"}});
}

TEST(Documents, WriteReadAndDelete) {
  TempDir root;
  const std::string r = root.path().string();
  ASSERT_TRUE(write_doc(doc_call(root.path(), "%PDF-1.7 body")).ok());
  EXPECT_EQ(*read_doc(r, "p_1", "doc_1"), bytes_of("%PDF-1.7 body"));
  ASSERT_TRUE(write_doc(doc_call(root.path(), "%PDF")).ok());
  EXPECT_EQ(*read_doc(r, "p_1", "doc_1"), bytes_of("%PDF"));
  ASSERT_TRUE(delete_doc(r, "p_1", "doc_1").ok());
  EXPECT_TRUE(delete_doc(r, "p_1", "doc_1").ok());
  EXPECT_EQ(read_doc(r, "p_1", "doc_1").error(), "No se encontró el documento: No such file or directory (os error 2)");
}

TEST(Documents, Failures) {
  TempDir root;
  const std::string r = root.path().string();
  EXPECT_EQ(write_doc(doc_call(root.path(), "%PD")).error(), "El archivo no es un PDF");
  EXPECT_EQ(write_doc(doc_call(root.path(), "<html>")).error(), "El archivo no es un PDF");
  EXPECT_FALSE(fs::exists(root / "p_1"));
  EXPECT_EQ(read_doc(r, "p 1", "doc_1").error(), "Identificador inválido: p 1");
}

Call file_call(const fs::path& path, const std::string& body) {
  return Call::bytes("write_file", bytes_of(body), {{"x-path", encode(path.string())}});
}

TEST(WriteFile, WritesAndReplacesThroughATemporaryFile) {
  TempDir dir;
  fs::path target = dir / "Informe: día 1.csv";
  ASSERT_TRUE(write_file(file_call(target, "a;b\r\n")).ok());
  ASSERT_TRUE(write_file(file_call(target, "c")).ok());
  EXPECT_EQ(read_text(target), "c");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Informe: día 1.csv"});
}

TEST(WriteFile, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  EXPECT_EQ(write_file(file_call(dir / "missing" / "x.csv", "x")).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  write_text(dir / "x.csv", "old");
  {
    // A full disk halfway through the new content.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 2;
    setrlimit(RLIMIT_FSIZE, &small);
    Status status = write_file(file_call(dir / "x.csv", "new content"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read_text(dir / "x.csv"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.csv"});

  Call missing = file_call(dir / "y", "x");
  missing.headers.clear();
  EXPECT_EQ(write_file(missing).error(), "Falta el encabezado x-path");
  Call raw_utf8 = file_call(dir / "y", "x");
  raw_utf8.headers["x-path"] = (dir / "ñ").string();
  EXPECT_EQ(write_file(raw_utf8).error(), "failed to convert header to a str");
}

// Tests run as root here, and root writes where the folder says no. Cases
// that need a user the folder refuses run in a child process: as root it
// becomes "nobody" (uid and gid 65534); as any other user it stays that user,
// whom a folder of mode 0555 refuses just the same. The child's Status comes
// back through a pipe.
constexpr uid_t NOBODY = 65534;
bool running_as_root() { return ::geteuid() == 0; }

Status as_refused_user(const std::function<Status()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return fail("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (running_as_root() && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
      ::_exit(2);
    Status status = body();
    std::string answer = status ? "ok" : "error:" + status.error();
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (answer == "ok") return {};
  if (answer.rfind("error:", 0) == 0) return fail(answer.substr(6));
  return fail("the child ended without an answer (wait status " + std::to_string(wstatus) + ")");
}

// Hands `path` to the refused user: as root, "nobody" owns it.
void give_to_refused_user(const fs::path& path) {
  if (running_as_root()) {
    ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
  }
}

struct stat stat_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

unsigned mode_of(const fs::path& path) { return stat_of(path).st_mode & 07777; }

TEST(WriteFile, WritesTheUsersFileInsteadOfReplacingIt) {
  struct Case {
    const char* name;
    bool needs_root;
    // Prepares the folder and answers the path the user chose.
    std::function<fs::path(const fs::path& dir)> prepare;
    bool as_refused_user;
    // Checks the folder after a write of "new" to the chosen path.
    std::function<void(const fs::path& dir, const fs::path& chosen)> check;
  };
  const Case cases[] = {
      {"a private report keeps its mode", false,
       [](const fs::path& dir) {
         write_text(dir / "informe.csv", "old content");
         fs::permissions(dir / "informe.csv", fs::perms::owner_read | fs::perms::owner_write);
         return dir / "informe.csv";
       },
       false,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_EQ(read_text(chosen), "new");
         EXPECT_EQ(mode_of(chosen), 0600U);
         EXPECT_EQ(names_in(dir), std::vector<std::string>{"informe.csv"});
       }},
      {"a group-writable file keeps its mode", false,
       [](const fs::path& dir) {
         write_text(dir / "tabla.xlsx", "old");
         ::chmod((dir / "tabla.xlsx").c_str(), 0664);
         return dir / "tabla.xlsx";
       },
       false, [](const fs::path&, const fs::path& chosen) { EXPECT_EQ(mode_of(chosen), 0664U); }},
      {"a new file gets the mode of a plain create", false, [](const fs::path& dir) { return dir / "nuevo.csv"; },
       false,
       [](const fs::path&, const fs::path& chosen) {
         mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(read_text(chosen), "new");
         EXPECT_EQ(mode_of(chosen), 0666U & ~mask);
       }},
      {"a relative link is written through to its target", false,
       [](const fs::path& dir) {
         fs::create_directories(dir / "datos");
         write_text(dir / "datos" / "informe.csv", "old");
         fs::create_symlink("datos/informe.csv", dir / "enlace.csv");
         return dir / "enlace.csv";
       },
       false,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_TRUE(fs::is_symlink(chosen));
         std::error_code ec;
         EXPECT_EQ(fs::read_symlink(chosen, ec), "datos/informe.csv");
         EXPECT_EQ(read_text(dir / "datos" / "informe.csv"), "new");
         EXPECT_EQ(names_in(dir / "datos"), std::vector<std::string>{"informe.csv"});
       }},
      {"a chain of links ends at its last target", false,
       [](const fs::path& dir) {
         write_text(dir / "final.csv", "old");
         fs::create_symlink(dir / "final.csv", dir / "medio.csv");
         fs::create_symlink("medio.csv", dir / "elegido.csv");
         return dir / "elegido.csv";
       },
       false,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_TRUE(fs::is_symlink(chosen));
         EXPECT_TRUE(fs::is_symlink(dir / "medio.csv"));
         EXPECT_EQ(read_text(dir / "final.csv"), "new");
       }},
      {"a link to nothing creates its target", false,
       [](const fs::path& dir) {
         fs::create_symlink("destino.csv", dir / "enlace.csv");
         return dir / "enlace.csv";
       },
       false,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_TRUE(fs::is_symlink(chosen));
         EXPECT_EQ(read_text(dir / "destino.csv"), "new");
       }},
      {"a file with another hard link is written in place", false,
       [](const fs::path& dir) {
         write_text(dir / "a.csv", "old content");
         fs::create_hard_link(dir / "a.csv", dir / "b.csv");
         return dir / "a.csv";
       },
       false,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_EQ(read_text(chosen), "new");
         EXPECT_EQ(read_text(dir / "b.csv"), "new");
         EXPECT_EQ(stat_of(chosen).st_ino, stat_of(dir / "b.csv").st_ino);
         EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.csv", "b.csv"}));
       }},
      {"a writable file in a folder the user can't write is written in place", false,
       [](const fs::path& dir) {
         fs::create_directories(dir / "compartida");
         write_text(dir / "compartida" / "informe.csv", "old content");
         ::chmod((dir / "compartida" / "informe.csv").c_str(), 0640);
         give_to_refused_user(dir / "compartida" / "informe.csv");
         ::chmod((dir / "compartida").c_str(), 0555);
         return dir / "compartida" / "informe.csv";
       },
       true,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_EQ(read_text(chosen), "new");
         EXPECT_EQ(mode_of(chosen), 0640U);
         EXPECT_EQ(names_in(dir / "compartida"), std::vector<std::string>{"informe.csv"});
       }},
      {"a file owned by someone else keeps its owner", true,
       [](const fs::path& dir) {
         write_text(dir / "ajeno.csv", "old");
         give_to_refused_user(dir / "ajeno.csv");
         return dir / "ajeno.csv";
       },
       false,
       [](const fs::path&, const fs::path& chosen) {
         EXPECT_EQ(read_text(chosen), "new");
         EXPECT_EQ(stat_of(chosen).st_uid, NOBODY);
         EXPECT_EQ(stat_of(chosen).st_gid, NOBODY);
       }},
      {"someone else's writable file in a sticky folder is written in place", true,
       [](const fs::path& dir) {
         fs::create_directories(dir / "pegajosa");
         ::chmod((dir / "pegajosa").c_str(), 01777);
         write_text(dir / "pegajosa" / "informe.csv", "old content");
         ::chmod((dir / "pegajosa" / "informe.csv").c_str(), 0666);
         return dir / "pegajosa" / "informe.csv";
       },
       true,
       [](const fs::path& dir, const fs::path& chosen) {
         EXPECT_EQ(read_text(chosen), "new");
         EXPECT_EQ(stat_of(chosen).st_uid, 0U);
         EXPECT_EQ(names_in(dir / "pegajosa"), std::vector<std::string>{"informe.csv"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !running_as_root()) {
      std::cout << "[ note ] needs root, not checked: " << c.name << "\n";
      continue;
    }
    TempDir dir;
    // The refused user must reach the folder.
    ::chmod(dir.path().c_str(), 0755);
    fs::path chosen = c.prepare(dir.path());
    Call call = file_call(chosen, "new");
    Status status = c.as_refused_user ? as_refused_user([&] { return write_file(call); }) : write_file(call);
    EXPECT_TRUE(status.ok()) << status.error();
    c.check(dir.path(), chosen);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
  }
}

TEST(WriteFile, ANewFileInAFolderTheUserCantWriteIsRefused) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directories(dir / "ajena");
  ::chmod((dir / "ajena").c_str(), 0555);
  Call call = file_call(dir / "ajena" / "nuevo.csv", "new");
  EXPECT_EQ(as_refused_user([&] { return write_file(call); }).error(), "Permission denied (os error 13)");
  EXPECT_TRUE(names_in(dir / "ajena").empty());
  ::chmod((dir / "ajena").c_str(), 0755);
}

TEST(Documents, DeletingADocumentWhoseFileCantBeLookedAtDoesNothing) {
  TempDir root;
  const std::string r = root.path().string();
  // A docs "folder" that is a file.
  write_text(root / "p_2" / "docs", "not a folder");
  EXPECT_TRUE(delete_doc(r, "p_2", "doc_1").ok());
  EXPECT_EQ(read_text(root / "p_2" / "docs"), "not a folder");

  // A docs folder the user may not search: nothing is removed, no error.
  ::chmod(root.path().c_str(), 0755);
  ASSERT_TRUE(write_doc(doc_call(root.path(), "%PDF-1.4 uno")).ok());
  fs::path docs = root / "p_1" / "docs";
  ::chmod((root / "p_1").c_str(), 0755);
  ::chmod(docs.c_str(), 0);
  EXPECT_TRUE(as_refused_user([&] { return delete_doc(r, "p_1", "doc_1"); }).ok());
  ::chmod(docs.c_str(), 0755);
  EXPECT_EQ(read_text(docs / "doc_1.pdf"), "%PDF-1.4 uno");

  // A file that is there is removed; a removal that fails is reported.
  ASSERT_TRUE(write_doc(doc_call(root.path(), "%PDF-1.4 dos")).ok());
  ::chmod(docs.c_str(), 0555);
  give_to_refused_user(docs / "doc_1.pdf");
  EXPECT_EQ(as_refused_user([&] { return delete_doc(r, "p_1", "doc_1"); }).error(), "Permission denied (os error 13)");
  ::chmod(docs.c_str(), 0755);
  EXPECT_TRUE(delete_doc(r, "p_1", "doc_1").ok());
  EXPECT_FALSE(fs::exists(docs / "doc_1.pdf"));
}

}  // namespace
}  // namespace quorvel::storage
