# The native tools' build choices: how they link, and which system calls
# beyond plain POSIX the platform layer may use (each has a fallback, so the
# tools build on any POSIX system; preset a result to 0 to force it).
option(QM_STATIC_TOOLS "Link the native tools statically (for the packages)" OFF)

include(CheckCXXSymbolExists)
# mkostemp: a temporary file opened close-on-exec in one step; else mkstemp
# and FD_CLOEXEC set right after.
check_cxx_symbol_exists(mkostemp "stdlib.h" QM_HAVE_MKOSTEMP)
# lseek's SEEK_DATA: skips the holes of a sparse image; else every byte is
# read as data (the result is the same, only slower on sparse files).
check_cxx_symbol_exists(SEEK_DATA "unistd.h" QM_HAVE_SEEK_DATA)
# O_TMPFILE: MakePPF's new patch is an unnamed file until it is whole, so
# nothing is left behind whatever stops the program; else a named file that
# the stop handlers remove.
check_cxx_symbol_exists(O_TMPFILE "fcntl.h" QM_HAVE_O_TMPFILE)
# fallocate: room for the records past an image's end is set aside before
# the first write (a full disk then stops the run before it starts); else the
# writes find a full disk, and the journal lets the run be finished.
check_cxx_symbol_exists(fallocate "fcntl.h" QM_HAVE_FALLOCATE)
# FICLONE: ApplyPPF -o makes its copy of the image as a clone that shares
# the image's blocks, where the file system can (Btrfs, XFS); else the next.
check_cxx_symbol_exists(FICLONE "linux/fs.h" QM_HAVE_FICLONE)
# copy_file_range: the copy made inside the kernel, range by range; else
# read and write.
check_cxx_symbol_exists(copy_file_range "unistd.h" QM_HAVE_COPY_FILE_RANGE)
