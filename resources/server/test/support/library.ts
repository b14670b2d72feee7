import { call, register, type Answer } from './api';

/** Calls made as one signed-in user. */
export interface UserApi {
  token: string;
  userId: number;
  /** The notebook and shelf every account starts with. */
  notebookId: string;
  shelfId: string;
  get(path: string): Promise<Answer>;
  post(path: string, body?: unknown): Promise<Answer>;
  patch(path: string, body: unknown): Promise<Answer>;
  del(path: string): Promise<Answer>;
}

export async function signedIn(base: string, username: string, language = 'en-US'): Promise<UserApi> {
  const account = await register(base, username, 'secret-pass', { language });
  const token = account.access_token;
  const as = (method: string) => (path: string, body?: unknown) => call(base, method, path, { token, body });
  const notebooks = await call(base, 'GET', '/api/notebooks', { token });
  const first = notebooks.body.items[0];
  return {
    token,
    userId: account.user.id,
    notebookId: first.id,
    shelfId: first.shelf_id,
    get: (path) => as('GET')(path),
    post: (path, body = {}) => as('POST')(path, body),
    patch: (path, body) => as('PATCH')(path, body),
    del: (path) => as('DELETE')(path),
  };
}

/** A rich note as the editor stores it: the document comment, then its Markdown. */
export function envelope(markdown: string): string {
  const doc = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: markdown.slice(0, 20) }] }] };
  return `<!-- tavrin:json:${Buffer.from(JSON.stringify(doc)).toString('base64')} -->\n\n${markdown}`;
}
