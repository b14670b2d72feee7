// Navigation of the pages through the app's hash router.
import { useLocation, useNavigate, useSearchParams } from 'react-router-dom';

/** A query parameter of the current route. */
export function useRouteParam(name: string): string | null {
  const [params] = useSearchParams();
  return params.get(name);
}

/** Where to go after signing in: the guard's `next` when it is an in-app route, else "/". */
export function nextRoute(state: unknown): string {
  const next = state !== null && typeof state === 'object' ? (state as { next?: unknown }).next : undefined;
  // Only paths of this app: "//host" or a scheme would leave it.
  return typeof next === 'string' && next.startsWith('/') && !next.startsWith('//') ? next : '/';
}

export { useLocation, useNavigate };
