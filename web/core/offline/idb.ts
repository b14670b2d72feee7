// Promise wrappers over IndexedDB requests and transactions.

export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'));
  });
}

/**
 * Runs `body` in one transaction and resolves with its result once the transaction has
 * committed; rejects with the transaction's error (a quota error, an abort) otherwise.
 */
export function inTransaction<T>(
  db: IDBDatabase,
  stores: string | string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction) => Promise<T> | T,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let tx: IDBTransaction;
    try {
      tx = db.transaction(stores, mode);
    } catch (error) {
      reject(error);
      return;
    }
    let result: T;
    let failed = false;
    tx.oncomplete = () => {
      if (!failed) resolve(result);
    };
    tx.onerror = () => {
      failed = true;
      reject(tx.error ?? new Error('IndexedDB transaction failed'));
    };
    tx.onabort = () => {
      failed = true;
      reject(tx.error ?? new Error('IndexedDB transaction aborted'));
    };
    Promise.resolve()
      .then(() => body(tx))
      .then(
        (value) => {
          result = value;
        },
        (error: unknown) => {
          failed = true;
          try {
            tx.abort();
          } catch {
            // Already finished: the error below is what the caller needs.
          }
          reject(error);
        },
      );
  });
}
