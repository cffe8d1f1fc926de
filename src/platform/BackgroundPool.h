#pragma once

class QThreadPool;

namespace lorvane {

// The pool for the long work of a project: a load's file reads and items,
// a store's sorting and indexes, freeing a replaced list, a re-index's read.
// It keeps that work off Qt's global pool, whose threads the raster paint
// engine borrows for large fills while the main thread waits for them, and
// it runs one worker fewer than the machine has cores (at least one), so the
// main thread always finds a core. The application waits for it when it goes,
// as it waits for the global pool.
QThreadPool& backgroundPool();

}  // namespace lorvane
