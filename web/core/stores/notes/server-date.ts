// Dates shown in the server's time zone.

let serverTimeZone: string | null = null;

export function setServerTimeZone(zone: string | null | undefined): void {
  if (typeof zone === 'string' && zone !== '') serverTimeZone = zone;
}

function format(value: number | string | Date, locale: string, options: Intl.DateTimeFormatOptions): string {
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  try {
    return date.toLocaleString(locale, serverTimeZone ? { ...options, timeZone: serverTimeZone } : options);
  } catch {
    return date.toLocaleString(locale, options);
  }
}

export function formatServerDate(value: number | string | Date, locale = 'zh-CN'): string {
  return format(value, locale, { year: 'numeric', month: '2-digit', day: '2-digit' });
}

export function formatServerDateTime(value: number | string | Date, locale = 'zh-CN'): string {
  return format(value, locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}
